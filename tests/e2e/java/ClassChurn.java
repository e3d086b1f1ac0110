import java.io.InputStream;
import java.lang.reflect.Method;

// Loads a busy class again and again, each time in a loader of its own that
// is dropped after one round, so that classes whose methods were sampled
// are unloaded while the profile runs. The first argument is how long to
// run, in milliseconds of its processor time.
public class ClassChurn {
    public static class Busy {
        public static long work(long n) {
            long x = 1;
            for (long i = 0; i < n; i++)
                x = x * 6364136223846793005L + i;
            return x;
        }
    }

    static class OneClassLoader extends ClassLoader {
        OneClassLoader() {
            super(null);
        }

        Class<?> define(byte[] bytes) {
            return defineClass("ClassChurn$Busy", bytes, 0, bytes.length);
        }
    }

    // The thread's own processor time, so that a loaded machine gives the
    // same work, only later.
    static long cpuNow() {
        return java.lang.management.ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
    }

    public static void main(String[] args) throws Exception {
        byte[] bytes;
        try (InputStream in = ClassChurn.class.getResourceAsStream("ClassChurn$Busy.class")) {
            bytes = in.readAllBytes();
        }
        long end = cpuNow() + Long.parseLong(args[0]) * 1000000L;
        long x = 0;
        int rounds = 0;
        while (cpuNow() < end) {
            Method work = new OneClassLoader().define(bytes).getMethod("work", long.class);
            x += (Long) work.invoke(null, 3000000L);
            if (++rounds % 20 == 0)
                System.gc();
        }
        System.gc();
        System.out.println("ClassChurn done " + rounds + (x == 42 ? "!" : "."));
    }
}
