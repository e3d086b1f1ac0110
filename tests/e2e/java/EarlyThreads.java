// Work on a thread the VM started before any agent could watch threads:
// a finalizer that keeps the "Finalizer" thread busy. The first argument
// is how long it works, in milliseconds.
public class EarlyThreads {
    static volatile long sink;
    static volatile boolean done;

    static final class Slow {
        final long ms;

        Slow(long ms) {
            this.ms = ms;
        }

        @Override
        @SuppressWarnings("removal")
        protected void finalize() {
            long end = System.nanoTime() + ms * 1_000_000L;
            while (System.nanoTime() < end)
                sink += sink * 31 + 7;
            done = true;
        }
    }

    public static void main(String[] args) throws Exception {
        new Slow(Long.parseLong(args[0]));
        while (!done) {
            System.gc();
            Thread.sleep(20);
        }
        System.out.println("EarlyThreads done");
    }
}
