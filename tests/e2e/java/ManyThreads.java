// More Java threads than a fixed table of threads would hold.
//   churn TOTAL AT_ONCE: TOTAL short threads, at most AT_ONCE alive at a
//     time; the last hundred work in lateWork, the others in work.
//   crowd COUNT MS: COUNT threads parked at once in hold, then one more
//     that spins in lastSpin for MS milliseconds while they are all alive.
import java.util.concurrent.CountDownLatch;

public class ManyThreads {
    static volatile long sink;

    static void work() {
        long x = 0;
        for (int i = 0; i < 300000; i++)
            x = x * 31 + i;
        sink += x;
    }

    // Work between the clock's reads: a sample that finds a thread inside
    // the clock's call (the VM's quick path into the C library) cannot walk
    // its stack, so a loop that only read the clock would hardly show.
    static void spinFor(long nanos) {
        long end = System.nanoTime() + nanos;
        while (System.nanoTime() < end)
            for (int i = 0; i < 20000; i++)
                sink += sink * 31 + i;
    }

    static void lateWork() {
        spinFor(5_000_000L);
    }

    static void hold(CountDownLatch release) {
        try {
            release.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void lastSpin(long ms) {
        spinFor(ms * 1_000_000L);
    }

    static void churn(int total, int atOnce) throws InterruptedException {
        Thread[] wave = new Thread[atOnce];
        for (int started = 0; started < total;) {
            int n = Math.min(atOnce, total - started);
            for (int t = 0; t < n; t++) {
                boolean late = started + t >= total - 100;
                wave[t] = new Thread(late ? ManyThreads::lateWork : ManyThreads::work, "churn-" + (started + t));
                wave[t].start();
            }
            for (int t = 0; t < n; t++)
                wave[t].join();
            started += n;
        }
    }

    static void crowd(int count, long ms) throws InterruptedException {
        CountDownLatch release = new CountDownLatch(1);
        Thread[] held = new Thread[count];
        for (int t = 0; t < count; t++) {
            held[t] = new Thread(null, () -> hold(release), "held-" + t, 64 * 1024);
            held[t].start();
        }
        Thread last = new Thread(() -> lastSpin(ms), "last");
        last.start();
        last.join();
        release.countDown();
        for (Thread t : held)
            t.join();
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("churn"))
            churn(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
        else
            crowd(Integer.parseInt(args[1]), Long.parseLong(args[2]));
        System.out.println("ManyThreads done");
    }
}
