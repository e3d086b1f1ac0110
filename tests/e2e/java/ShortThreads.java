// Many threads that each use less processor time than one sampling
// interval, a few at a time; prints the processor time they used in all.
//   ShortThreads COUNT MICROS
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.atomic.AtomicLong;

public class ShortThreads {
    static volatile long sink;

    static void spin(ThreadMXBean bean, long micros, AtomicLong used) {
        long start = bean.getCurrentThreadCpuTime();
        long end = start + micros * 1000;
        long now = start;
        while (now < end) {
            for (int i = 0; i < 100000; i++)
                sink += sink * 31 + i;
            now = bean.getCurrentThreadCpuTime();
        }
        used.addAndGet(now - start);
    }

    public static void main(String[] args) throws Exception {
        int count = Integer.parseInt(args[0]);
        long micros = Long.parseLong(args[1]);
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        AtomicLong used = new AtomicLong();
        Thread[] wave = new Thread[4];
        for (int started = 0; started < count; started += wave.length) {
            for (int t = 0; t < wave.length; t++) {
                wave[t] = new Thread(() -> spin(bean, micros, used));
                wave[t].start();
            }
            for (Thread t : wave)
                t.join();
        }
        System.out.println("ShortThreads used_us=" + used.get() / 1000);
    }
}
