// Work in known shares of one thread's processor time, a round of 10 ms at
// a time (so that a loaded machine changes when it ends, not the shares):
// 60% in a counted loop without a call (the compiler leaves no safepoint
// poll in its body), 30% in a callee small enough to be inlined into its
// caller's loop, 10% in a plain loop. The first argument is how long to
// run, in milliseconds of processor time.
public class Shares {
    static volatile long sink;

    static long countedLoop(long until, long x) {
        while (cpuNow() < until) {
            for (int i = 0; i < 100000; i++)
                x = x * 6364136223846793005L + i;
        }
        return x;
    }

    static long leaf(long x, int i) {
        return (x ^ (x >>> 29)) * 0x9E3779B97F4A7C15L + i;
    }

    static long inlinedCaller(long until, long x) {
        while (cpuNow() < until) {
            for (int i = 0; i < 100000; i++)
                x = leaf(x, i);
        }
        return x;
    }

    static long plainLoop(long until, long x) {
        while (cpuNow() < until) {
            for (long i = 0; i < 100000; i++)
                x = x * 31 + (i ^ x);
        }
        return x;
    }

    static final java.lang.management.ThreadMXBean threads = java.lang.management.ManagementFactory.getThreadMXBean();

    static long cpuNow() {
        return threads.getCurrentThreadCpuTime();
    }

    public static void main(String[] args) {
        long end = cpuNow() + Long.parseLong(args[0]) * 1000000L;
        long x = 1;
        for (long t = cpuNow(); t < end; t = cpuNow()) {
            x = countedLoop(t + 6000000L, x);
            x = inlinedCaller(t + 9000000L, x);
            x = plainLoop(t + 10000000L, x);
        }
        sink = x;
        System.out.println("Shares done");
    }
}
