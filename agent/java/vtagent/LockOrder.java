// The calls the lock-order hooks written into the program's classes make:
// the object a monitorenter is about to lock, and the monitor a
// synchronized method has just taken. Each thread keeps the monitors it
// took through the hooks; those it still holds (Thread.holdsLock, cheap for
// the thread itself) are the ones it takes the new one under, so that no
// release needs a hook. Only a new order goes to the agent.
package vtagent;

public final class LockOrder {
  private LockOrder() {}

  // Per thread: the monitors taken through the hooks, from the first,
  // up to the first null.
  private static final ThreadLocal<Object[]> HELD = new ThreadLocal<>();
  // Per thread: the lock and held monitors of orders already told, by a
  // hash of their identities, held weakly. The same monitors in the same
  // order tell nothing new.
  private static final ThreadLocal<Object[]> TOLD = new ThreadLocal<>();
  private static final int TOLD_SLOTS = 4096;

  public static void taking(Object lock) {
    note(lock, false);
  }

  public static void took(Object lock) {
    note(lock, true);
  }

  private static void note(Object lock, boolean taken) {
    if (lock == null) {
      return;
    }
    if (!taken) {
      // Its identity hash taken now, before it is locked, costs nothing
      // later: hashed while locked, a monitor may have to be inflated.
      System.identityHashCode(lock);
    }
    Object[] held = HELD.get();
    if (held == null) {
      held = new Object[8];
      HELD.set(held);
    }
    // Keep those still held but the new lock, which goes last.
    int kept = 0;
    boolean again = false;
    for (int i = 0; i < held.length && held[i] != null; i++) {
      Object m = held[i];
      held[i] = null;
      if (m == lock) {
        again = Thread.holdsLock(m);
      } else if (Thread.holdsLock(m)) {
        held[kept++] = m;
      }
    }
    // Held already before this monitorenter: re-entry orders nothing. A
    // synchronized method's monitor is held by now in any case; the agent
    // tells re-entry from its entry count.
    if (kept > 0 && !(again && !taken) && !told(lock, held, kept, !again)) {
      ordered(lock, held, kept, taken);
    }
    if (kept == held.length) {
      held = java.util.Arrays.copyOf(held, kept * 2);
      HELD.set(held);
    }
    held[kept] = lock;
  }

  // Whether this order was told before; if not, remember when asked to.
  // A synchronized method's monitor that may have been held already is not
  // remembered: it might have been re-entry, which tells nothing.
  private static boolean told(Object lock, Object[] held, int count, boolean remember) {
    int h = System.identityHashCode(lock);
    for (int i = 0; i < count; i++) {
      h = h * 31 + System.identityHashCode(held[i]);
    }
    int slot = (h ^ (h >>> 16)) & (TOLD_SLOTS - 1);
    Object[] told = TOLD.get();
    if (told == null) {
      told = new Object[TOLD_SLOTS];
      TOLD.set(told);
    }
    Object[] entry = (Object[]) told[slot];
    if (entry != null && entry.length == count + 1 && ((java.lang.ref.WeakReference<?>) entry[0]).get() == lock) {
      boolean same = true;
      for (int i = 0; i < count && same; i++) {
        same = ((java.lang.ref.WeakReference<?>) entry[i + 1]).get() == held[i];
      }
      if (same) {
        return true;
      }
    }
    if (remember) {
      entry = new Object[count + 1];
      entry[0] = new java.lang.ref.WeakReference<Object>(lock);
      for (int i = 0; i < count; i++) {
        entry[i + 1] = new java.lang.ref.WeakReference<Object>(held[i]);
      }
      told[slot] = entry;
    }
    return false;
  }

  private static native void ordered(Object lock, Object[] held, int count, boolean taken);
}
