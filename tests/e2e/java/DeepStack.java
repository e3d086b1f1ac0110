// Works at the bottom of a stack deeper than a sampler takes: the first
// argument is how long, in milliseconds of processor time, the second how
// deep.
public class DeepStack {
    static long down(int depth, long end) {
        if (depth > 0)
            return down(depth - 1, end) + 1;
        long x = 1;
        while (cpuNow() < end) {
            for (int i = 0; i < 10000; i++)
                x = x * 31 + i;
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
        long x = down(Integer.parseInt(args[1]), end);
        System.out.println("DeepStack done " + (x == 42 ? "!" : "."));
    }
}
