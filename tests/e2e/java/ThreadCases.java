import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantLock;

// Programs whose threads deadlock, stall, wait while they hold a lock, or
// only contend: ThreadCases CASE MILLISECONDS. Threads that never end are
// daemons, so the program ends when main has slept its time.
public class ThreadCases {
  static final AtomicInteger ready = new AtomicInteger();

  // Every thread of a cycle holds its first lock before any takes its second.
  static void meet(int parties) {
    ready.incrementAndGet();
    while (ready.get() < parties)
      Thread.onSpinWait();
  }

  interface Step {
    void run(Runnable inner);
  }

  static Step monitor(Object o) {
    return inner -> {
      synchronized (o) {
        inner.run();
      }
    };
  }

  static Step lock(Lock l) {
    return inner -> {
      l.lock();
      try {
        inner.run();
      } finally {
        l.unlock();
      }
    };
  }

  // Thread i takes step i, then step i + 1: a cycle of them all.
  static void cycle(String prefix, Step... steps) {
    for (int i = 0; i < steps.length; i++) {
      Step first = steps[i], second = steps[(i + 1) % steps.length];
      Thread t = new Thread(() -> first.run(() -> {
        meet(steps.length);
        second.run(() -> {});
      }), prefix + i);
      t.setDaemon(true);
      t.start();
    }
  }

  static void daemon(String name, Runnable body) {
    Thread t = new Thread(body, name);
    t.setDaemon(true);
    t.start();
  }

  static void holdWhileWaiting() {
    Object outer = new Object(), inner = new Object(), alone = new Object(), held = new Object();
    daemon("waiter", () -> {
      synchronized (outer) {
        synchronized (inner) {
          for (int i = 0; i < 3; i++)
            waitOn(inner, 200);
        }
      }
    });
    daemon("sleeper", () -> {
      synchronized (held) {
        sleep(2500);
      }
    });
    // Waiting with only the monitor waited on: nothing to report.
    daemon("plain", () -> {
      synchronized (alone) {
        waitOn(alone, 2000);
      }
    });
  }

  static void stall() {
    CountDownLatch never = new CountDownLatch(1);
    daemon("stalled", () -> {
      try {
        never.await();
      } catch (InterruptedException e) {
      }
    });
  }

  // Many threads on few locks, nested always in the same order (one of
  // the first two monitors, a lock, the third monitor), with
  // hand-offs through wait/notify and a queue: busy, never deadlocked.
  static void contended(long ms) throws InterruptedException {
    final Object[] monitors = {new Object(), new Object(), new Object()};
    final Lock[] locks = {new ReentrantLock(), new ReentrantLock()};
    final BlockingQueue<Integer> queue = new ArrayBlockingQueue<>(4);
    final AtomicLong work = new AtomicLong();
    final long end = System.nanoTime() + ms * 1_000_000L;
    final int[] counter = {0};
    Runnable worker = () -> {
      int n = 0;
      while (System.nanoTime() < end) {
        int a = n % 2;
        synchronized (monitors[a]) {
          locks[n % 2].lock();
          try {
            synchronized (monitors[2]) {
              counter[0]++;
              if (a == 1)
                monitors[2].notifyAll();
            }
          } finally {
            locks[n % 2].unlock();
          }
        }
        if (n % 50 == 0) {
          synchronized (monitors[2]) {
            waitOn(monitors[2], 1);
          }
          queue.offer(n);
          queue.poll();
        }
        work.incrementAndGet();
        n++;
      }
    };
    Thread[] threads = new Thread[7];
    for (int i = 0; i < threads.length; i++) {
      threads[i] = new Thread(worker, "worker-" + i);
      threads[i].start();
    }
    worker.run();
    for (Thread t : threads)
      t.join();
    System.out.println("ThreadCases work " + work.get());
  }

  static void waitOn(Object o, long ms) {
    try {
      o.wait(ms);
    } catch (InterruptedException e) {
    }
  }

  static void sleep(long ms) {
    try {
      Thread.sleep(ms);
    } catch (InterruptedException e) {
    }
  }

  public static void main(String[] args) throws Exception {
    String which = args[0];
    long ms = Long.parseLong(args[1]);
    switch (which) {
    case "monitors":
      cycle("mon-", monitor(new Object()), monitor(new Object()));
      break;
    case "locks":
      cycle("lock-", lock(new ReentrantLock()), lock(new ReentrantLock()));
      break;
    case "three":
      cycle("three-", monitor(new Object()), monitor(new Object()), monitor(new Object()));
      break;
    case "mixed":
      cycle("mixed-", monitor(new Object()), lock(new ReentrantLock()));
      break;
    case "stall":
      stall();
      break;
    case "holdwait":
      holdWhileWaiting();
      break;
    case "holdlock":
      holdLockWhileWaiting();
      break;
    case "pooled":
      pooled();
      break;
    case "contended":
      contended(ms);
      System.out.println("ThreadCases done");
      return;
    default:
      throw new IllegalArgumentException(which);
    }
    sleep(ms);
    System.out.println("ThreadCases done");
  }

  // java.util.concurrent locks held while waiting: through a sleep and
  // through Object.wait. A Condition's await gives its lock up, and a
  // thread that waits for a lock another holds only contends.
  static void holdLockWhileWaiting() {
    ReentrantLock held = new ReentrantLock(), alone = new ReentrantLock(), own = new ReentrantLock();
    ReentrantLock waited = new ReentrantLock();
    Object monitor = new Object();
    CountDownLatch taken = new CountDownLatch(1);
    daemon("lock-sleeper", () -> {
      held.lock();
      taken.countDown();
      try {
        sleep(2500);
      } finally {
        held.unlock();
      }
    });
    daemon("lock-waiter", () -> {
      waited.lock();
      try {
        synchronized (monitor) {
          waitOn(monitor, 2500);
        }
      } finally {
        waited.unlock();
      }
    });
    daemon("awaiter", () -> {
      alone.lock();
      try {
        alone.newCondition().awaitNanos(2_000_000_000L);
      } catch (InterruptedException e) {
      } finally {
        alone.unlock();
      }
    });
    daemon("nested", () -> {
      try {
        taken.await();
      } catch (InterruptedException e) {
      }
      own.lock();
      try {
        held.lock();
        held.unlock();
      } finally {
        own.unlock();
      }
    });
  }

  // A pool's worker holds a lock of the pool's own while it runs a task:
  // the task that only sleeps holds nothing of the program's, the one that
  // sleeps in a synchronized block does.
  static void pooled() {
    Object monitor = new Object();
    pool("pool-sleeper").execute(() -> {
      try {
        Thread.sleep(2500);
      } catch (InterruptedException e) {
      }
    });
    pool("pool-holder").execute(() -> {
      synchronized (monitor) {
        sleep(2500);
      }
    });
  }

  static java.util.concurrent.ExecutorService pool(String name) {
    return java.util.concurrent.Executors.newSingleThreadExecutor(task -> {
      Thread t = new Thread(task, name);
      t.setDaemon(true);
      return t;
    });
  }
}
