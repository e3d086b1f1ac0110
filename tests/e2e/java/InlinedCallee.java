// Nearly all of the time goes to a callee small enough to be inlined into
// its caller's loop; the rest to the loop itself. The first argument is
// how long to run, in milliseconds of its processor time.
public class InlinedCallee {
    static long mix(long x, int i) {
        return (x ^ (x >>> 29)) * 0x9E3779B97F4A7C15L + i;
    }

    static long caller(int n, long x) {
        for (int i = 0; i < n; i++) {
            x = mix(x, i);
        }
        return x;
    }

    // The thread's own processor time, so that a loaded machine gives the
    // same work, only later.
    static long cpuNow() {
        return java.lang.management.ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
    }

    public static void main(String[] args) {
        long end = cpuNow() + Long.parseLong(args[0]) * 1000000L;
        long x = 1;
        while (cpuNow() < end) {
            x = caller(100000, x);
        }
        System.out.println("InlinedCallee done " + (x == 42 ? "!" : "."));
    }
}
