// Programs for the lock-order analyzer: each runs its threads one after the
// other, so none of them ever deadlocks.
public class LockOrders {
  static final Object first = new Object(), second = new Object(), gate = new Object();

  static final class Account {
    synchronized void deposit(Account from) {
      synchronized (from) {
      }
    }

    synchronized void nested(int depth) {
      // Re-entry of its own monitor, by a synchronized method and a block.
      if (depth > 0) {
        nested(depth - 1);
      }
      synchronized (this) {
      }
    }
  }

  static final class Ledger {
    static synchronized void record(Object entry) {
      synchronized (entry) {
      }
    }
  }

  static void inTurn(String name, Runnable body) throws InterruptedException {
    Thread t = new Thread(body, name);
    t.start();
    t.join();
  }

  static void firstThenSecond() {
    synchronized (first) {
      synchronized (second) {
      }
    }
  }

  static void secondThenFirst() {
    synchronized (second) {
      synchronized (first) {
      }
    }
  }

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
    case "crossed":
      inTurn("forward", LockOrders::firstThenSecond);
      inTurn("backward", LockOrders::secondThenFirst);
      break;
    case "consistent": {
      Account x = new Account(), y = new Account();
      for (int i = 0; i < 3; ++i) {
        inTurn("same-" + i, () -> {
          firstThenSecond();
          // Back into the outer lock while holding the inner one: re-entry,
          // not an order.
          synchronized (first) {
            synchronized (second) {
              synchronized (first) {
              }
            }
          }
          x.nested(3);
          x.deposit(y);
          synchronized (x) {
            x.nested(2);
            x.deposit(y);
          }
        });
      }
      break;
    }
    case "methods": {
      // Synchronized methods, instance and static, take the other order.
      Account x = new Account(), y = new Account();
      inTurn("deposit", () -> x.deposit(y));
      inTurn("block", () -> {
        synchronized (y) {
          x.deposit(y);
        }
      });
      inTurn("record", () -> Ledger.record(first));
      inTurn("under", () -> {
        synchronized (first) {
          Ledger.record(first);
          Ledger.record(second);
        }
      });
      break;
    }
    case "gated":
      // Both orders, always under one gate: the gate keeps them apart.
      inTurn("gated-forward", () -> {
        synchronized (gate) {
          firstThenSecond();
        }
      });
      inTurn("gated-backward", () -> {
        synchronized (gate) {
          secondThenFirst();
        }
      });
      break;
    default:
      throw new IllegalArgumentException(args[0]);
    }
    System.out.println("LockOrders done");
  }
}
