// Threads that start in a burst as the program begins: sixteen Java
// threads, each with a native thread beside it that allocates (inheriting
// its native name) and a stream of short Java threads of its own, for the
// milliseconds of the first argument.
public class StartBurst {
    static volatile long sink;

    static native void allocateBeside(int ms);

    public static void main(String[] args) throws Exception {
        System.loadLibrary("vt_e2e_burst");
        final int ms = Integer.parseInt(args[0]);
        final long end = System.nanoTime() + ms * 1_000_000L;
        Thread[] burst = new Thread[16];
        for (int t = 0; t < burst.length; t++) {
            burst[t] = new Thread(() -> {
                allocateBeside(ms);
                while (System.nanoTime() < end) {
                    Thread child = new Thread(() -> sink += new byte[64].length);
                    child.start();
                    try {
                        child.join();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }, "burst-" + t);
            burst[t].start();
        }
        for (Thread t : burst)
            t.join();
        System.out.println("StartBurst done");
    }
}
