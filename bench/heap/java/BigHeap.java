// Holds about 1 GiB of live objects, 8 million arrays of 128 bytes, when
// it ends: the heap the final snapshot walks. A static field keeps them
// reachable past main.
public class BigHeap {
  static long[][] held;

  public static void main(String[] args) {
    int count = 8 * 1024 * 1024;
    held = new long[count][];
    for (int i = 0; i < count; ++i)
      held[i] = new long[14];  // 16 bytes of header and 112 of longs
    System.out.println("BigHeap " + held.length);
  }
}
