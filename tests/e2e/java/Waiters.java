// One thread in each state a profile of elapsed time tells apart: working,
// sleeping, waiting, blocked on a monitor (held by a thread that sleeps
// holding it). The first argument is how long to run, in milliseconds.
public class Waiters {
    static final Object lock = new Object();
    static final Object signal = new Object();
    static volatile long sink;

    static void start(String name, Runnable body) {
        Thread t = new Thread(body, name);
        t.setDaemon(true);
        t.start();
    }

    static void sleepQuietly(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    public static void main(String[] args) throws Exception {
        long ms = Long.parseLong(args[0]);
        start("holder", () -> {
            synchronized (lock) {
                sleepQuietly(600000);
            }
        });
        Thread.sleep(50);
        start("blocked", () -> {
            synchronized (lock) {
                sink++;
            }
        });
        start("sleeper", () -> sleepQuietly(600000));
        start("waiter", () -> {
            synchronized (signal) {
                try {
                    signal.wait();
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        start("worker", () -> {
            long x = 1;
            while (true) {
                x = x * 6364136223846793005L + 1442695040888963407L;
                sink = x;
            }
        });
        Thread.sleep(ms);
        System.out.println("Waiters done");
    }
}
