// Time spent in native code: in a native method called from Java, and on
// a thread attached to the VM that runs no Java code at all. With "signal"
// the native library takes the profiler's signal for a timer of its own
// halfway through; with "signal-at-load" it did so before the VM started.
// Arguments: how long, in milliseconds of processor time, and the mode.
public class NativeWork {
    static native void spin(long ms);
    static native void spinAttached(long ms);
    static native void takeSignal();
    static native long ownSignals();

    static volatile long sink;

    static void javaWork(long ms) {
        long end = cpuNow() + ms * 1000000L;
        long x = 1;
        while (cpuNow() < end) {
            for (int i = 0; i < 10000; i++)
                x = x * 31 + i;
            sink = x;
        }
    }

    // The thread's own processor time, so that a loaded machine gives the
    // same work, only later.
    static long cpuNow() {
        return java.lang.management.ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
    }

    public static void main(String[] args) {
        System.loadLibrary("vt_e2e_native");
        long ms = Long.parseLong(args[0]);
        String mode = args[1];
        if (mode.equals("native")) {
            spin(ms / 2);
            spinAttached(ms / 2);
        } else if (mode.equals("signal")) {
            javaWork(ms / 2);
            takeSignal();
            javaWork(ms / 2);
        } else {
            javaWork(ms);
        }
        System.out.println("NativeWork done, own signals " + (ownSignals() > 0 ? "seen" : "none"));
    }
}
