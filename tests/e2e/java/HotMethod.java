// A program with one known hot method: hotLoop takes nearly all the time
// that main runs for (the first argument, in milliseconds).
public class HotMethod {
    static long hotLoop(long n) {
        long x = 17;
        for (long i = 0; i < n; i++) {
            x = x * 6364136223846793005L + 1442695040888963407L;
        }
        return x;
    }

    static int coldSetup() {
        return Integer.getInteger("hot.seed", 3);
    }

    // A thread that sleeps all the while: a profile of running code never
    // shows it.
    static void startSleeper() {
        Thread sleeper = new Thread(() -> {
            try {
                Thread.sleep(600000);
            } catch (InterruptedException e) {
                return;
            }
        });
        sleeper.setDaemon(true);
        sleeper.start();
    }

    public static void main(String[] args) {
        long ms = args.length > 0 ? Long.parseLong(args[0]) : 800;
        startSleeper();
        long sum = coldSetup();
        long end = System.nanoTime() + ms * 1000000L;
        while (System.nanoTime() < end) {
            sum += hotLoop(200000);
        }
        System.out.println("HotMethod done " + (sum == 42 ? "!" : "."));
    }
}
