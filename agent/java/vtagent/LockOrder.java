// The calls the lock-order hooks written into the program's classes make,
// answered by the agent: the object a monitorenter is about to lock, and
// the monitor a synchronized method has just taken.
package vtagent;

public final class LockOrder {
  private LockOrder() {}

  public static native void taking(Object lock);

  public static native void took(Object lock);
}
