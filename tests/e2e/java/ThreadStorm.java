// Waves of 16 short threads, started together and joined, for as long as
// asked: the churn under which the agent must keep the VM alive.
public class ThreadStorm {
    static volatile long sink;

    public static void main(String[] args) throws Exception {
        long end = System.nanoTime() + Long.parseLong(args[0]) * 1000000L;
        long waves = 0;
        while (System.nanoTime() < end) {
            Thread[] threads = new Thread[16];
            for (int t = 0; t < threads.length; t++) {
                final int n = t;
                threads[t] = new Thread(() -> {
                    long x = n;
                    for (int i = 0; i < 20000; i++) {
                        x = x * 31 + i;
                    }
                    sink += x;
                });
                threads[t].start();
            }
            for (Thread t : threads) {
                t.join();
            }
            waves++;
        }
        System.out.println("ThreadStorm done after " + waves + " waves");
    }
}
