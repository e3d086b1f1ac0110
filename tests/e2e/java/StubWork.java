// Threads that spend nearly all their time inside the VM's stubs, called
// from compiled Java code: array copies (copyLoop) and the mathematical
// intrinsics (mathLoop), beside a thread that makes garbage for the
// collector and one whose hot call site keeps meeting receivers of new
// classes, so that its compiled code is thrown away again and again.
//   StubWork MS PAIRS: PAIRS threads of each loop, for MS milliseconds of
//   the wall clock.
public class StubWork {
    static volatile long sink;

    static void copyLoop(long end) {
        byte[] from = new byte[1 << 16], to = new byte[1 << 16];
        while (System.nanoTime() < end)
            for (int i = 0; i < 100; i++)
                System.arraycopy(from, 0, to, i, 60000);
        sink += to[7];
    }

    static void mathLoop(long end) {
        double s = 0;
        while (System.nanoTime() < end)
            for (int i = 0; i < 10000; i++)
                s += Math.sin(i) * Math.exp(i * 1e-9);
        sink += (long) s;
    }

    static void garbage(long end) {
        Object[] kept = new Object[4096];
        for (int i = 0; System.nanoTime() < end; i++)
            kept[i & 4095] = new long[16 + (i & 1023)];
        sink += kept.length;
    }

    interface Step {
        long apply(long x);
    }

    static final class Add implements Step {
        public long apply(long x) { return x + 3; }
    }

    static final class Mul implements Step {
        public long apply(long x) { return x * 5; }
    }

    static final class Xor implements Step {
        public long apply(long x) { return x ^ 0x55; }
    }

    static final class Rot implements Step {
        public long apply(long x) { return Long.rotateLeft(x, 7); }
    }

    static long steps(Step step, long x) {
        for (int i = 0; i < 100000; i++)
            x = step.apply(x);
        return x;
    }

    // Each phase compiles steps for the receivers seen so far; the next
    // receiver class makes that code deoptimize.
    static void deoptimizing(long end) {
        Step[] all = {new Add(), new Mul(), new Xor(), new Rot()};
        long x = 1;
        for (int phase = 0; System.nanoTime() < end; phase++) {
            Step step = all[phase % all.length];
            for (int i = 0; i < 200 && System.nanoTime() < end; i++)
                x = steps(step, x);
        }
        sink += x;
    }

    public static void main(String[] args) throws Exception {
        long end = System.nanoTime() + Long.parseLong(args[0]) * 1000000L;
        int pairs = Integer.parseInt(args[1]);
        Thread[] threads = new Thread[2 * pairs + 2];
        for (int i = 0; i < pairs; i++) {
            threads[2 * i] = new Thread(() -> copyLoop(end), "copy-" + i);
            threads[2 * i + 1] = new Thread(() -> mathLoop(end), "math-" + i);
        }
        threads[2 * pairs] = new Thread(() -> garbage(end), "garbage");
        threads[2 * pairs + 1] = new Thread(() -> deoptimizing(end), "deopt");
        for (Thread t : threads)
            t.start();
        for (Thread t : threads)
            t.join();
        System.out.println("StubWork done");
    }
}
