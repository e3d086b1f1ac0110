// Threads that come and go while the agent samples, then an exit with a
// status of the program's own from a thread that is not main.
public class ThreadChurn {
    static volatile long sink;

    static void work(int n) {
        long x = n;
        for (int i = 0; i < 2000000; i++) {
            x = x * 31 + i;
        }
        sink += x;
    }

    public static void main(String[] args) throws Exception {
        int waves = args.length > 0 ? Integer.parseInt(args[0]) : 40;
        for (int w = 0; w < waves; w++) {
            Thread[] threads = new Thread[25];
            for (int t = 0; t < threads.length; t++) {
                final int n = t;
                threads[t] = new Thread(() -> work(n));
                threads[t].start();
            }
            for (Thread t : threads) {
                t.join();
            }
        }
        Thread exiter = new Thread(() -> {
            System.out.println("ThreadChurn done");
            System.exit(3);
        });
        exiter.start();
        exiter.join();
    }
}
