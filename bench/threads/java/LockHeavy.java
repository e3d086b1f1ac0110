// Lock-heavy work measured once warmed: four threads move amounts between
// accounts (as many as the argument says), each move taking two account
// monitors in a fixed order (a synchronized block around a synchronized
// method), with a little arithmetic under the locks. Prints the time of
// the measured rounds in nanoseconds.
public class LockHeavy {
  static final class Account {
    long balance = 1_000_000;

    synchronized void add(long amount) {
      balance += amount;
    }
  }

  static Account[] accounts;

  static long move(int from, int to, long amount) {
    Account a = accounts[Math.min(from, to)], b = accounts[Math.max(from, to)];
    synchronized (a) {
      a.balance -= amount;
      b.add(amount);
      return a.balance ^ (amount * 31);
    }
  }

  static long round(int seed, int moves) {
    long x = seed, sum = 0;
    for (int i = 0; i < moves; i++) {
      x = x * 6364136223846793005L + 1442695040888963407L;
      int from = (int) ((x >>> 33) % accounts.length), to = (int) ((x >>> 40) % accounts.length);
      if (from != to) {
        sum += move(from, to, (x >>> 50) & 15);
      }
    }
    return sum;
  }

  static long inThreads(int moves) throws InterruptedException {
    long[] sums = new long[4];
    Thread[] threads = new Thread[sums.length];
    for (int t = 0; t < threads.length; t++) {
      final int k = t;
      threads[t] = new Thread(() -> sums[k] = round(k + 1, moves));
      threads[t].start();
    }
    long all = 0;
    for (int t = 0; t < threads.length; t++) {
      threads[t].join();
      all += sums[t];
    }
    return all;
  }

  public static void main(String[] args) throws InterruptedException {
    accounts = new Account[Integer.parseInt(args[0])];
    for (int i = 0; i < accounts.length; i++) {
      accounts[i] = new Account();
    }
    long sink = 0;
    for (int r = 0; r < 5; r++) {
      sink += inThreads(200_000);
    }
    long t0 = System.nanoTime();
    for (int r = 0; r < 5; r++) {
      sink += inThreads(200_000);
    }
    long t1 = System.nanoTime();
    System.out.println("steady " + (t1 - t0) + " " + (sink & 1));
  }
}
