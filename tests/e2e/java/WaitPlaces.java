// A thread that waits in one place and then in another, turn about, for
// the given milliseconds: PHASE ms asleep in firstWait, PHASE ms asleep in
// secondWait, and so on, with next to no work between. Beside it, THREADS
// threads wait all the while.
//   WaitPlaces MS PHASE THREADS
public class WaitPlaces {
    static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void firstWait(long ms) {
        sleep(ms);
    }

    static void secondWait(long ms) {
        sleep(ms);
    }

    public static void main(String[] args) throws Exception {
        long ms = Long.parseLong(args[0]);
        long phase = Long.parseLong(args[1]);
        int threads = Integer.parseInt(args[2]);
        Object never = new Object();
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(() -> {
                synchronized (never) {
                    try {
                        never.wait();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }, "idle-" + i);
            t.setDaemon(true);
            t.start();
        }
        Thread mover = new Thread(() -> {
            for (long end = System.nanoTime() + ms * 1000000L; System.nanoTime() < end;) {
                firstWait(phase);
                secondWait(phase);
            }
        }, "mover");
        mover.start();
        mover.join();
        System.out.println("WaitPlaces done");
    }
}
