// Very many distinct stacks: each call goes on through one of eight
// methods picked by the bits of a running number, twelve calls deep, so
// that the paths number in the billions. The first argument is how long to
// run, in milliseconds, the second on how many threads.
public class ManyStacks {
    static volatile long sink;

    static long step(int depth, long bits) {
        if (depth == 0) {
            long x = bits;
            for (int i = 0; i < 200; i++)
                x = x * 6364136223846793005L + i;
            return x;
        }
        switch ((int) (bits & 7)) {
        case 0: return m0(depth - 1, bits >>> 3);
        case 1: return m1(depth - 1, bits >>> 3);
        case 2: return m2(depth - 1, bits >>> 3);
        case 3: return m3(depth - 1, bits >>> 3);
        case 4: return m4(depth - 1, bits >>> 3);
        case 5: return m5(depth - 1, bits >>> 3);
        case 6: return m6(depth - 1, bits >>> 3);
        default: return m7(depth - 1, bits >>> 3);
        }
    }

    static long m0(int d, long b) { return step(d, b) + 1; }
    static long m1(int d, long b) { return step(d, b) + 2; }
    static long m2(int d, long b) { return step(d, b) + 3; }
    static long m3(int d, long b) { return step(d, b) + 4; }
    static long m4(int d, long b) { return step(d, b) + 5; }
    static long m5(int d, long b) { return step(d, b) + 6; }
    static long m6(int d, long b) { return step(d, b) + 7; }
    static long m7(int d, long b) { return step(d, b) + 8; }

    public static void main(String[] args) throws InterruptedException {
        long end = System.nanoTime() + Long.parseLong(args[0]) * 1000000L;
        Thread[] threads = new Thread[Integer.parseInt(args[1])];
        for (int t = 0; t < threads.length; t++) {
            long seed = 0x9E3779B97F4A7C15L * (t + 1);
            threads[t] = new Thread(() -> {
                long n = seed, x = 0;
                while (System.nanoTime() < end) {
                    for (int i = 0; i < 1000; i++) {
                        n = n * 6364136223846793005L + 1442695040888963407L;
                        x += step(12, n >>> 20);
                    }
                }
                sink += x;
            });
            threads[t].start();
        }
        for (Thread t : threads)
            t.join();
        System.out.println("ManyStacks done");
    }
}
