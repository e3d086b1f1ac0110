// Processor work measured once warmed: a hot loop with a branch it never
// takes (its line stays unrun), recursion and allocation. Prints the time
// of the measured rounds in nanoseconds.
import java.util.Arrays;

public class WarmLoop {
  static long mix(long x, int i) {
    x ^= x << 13;
    x ^= x >>> 7;
    x ^= x << 17;
    if (x == 42 && i < 0) {
      x = rare(x);
    }
    return x + i;
  }

  static long rare(long x) {
    return x * 31;
  }

  static long round(int n) {
    long x = 88172645463325252L;
    for (int i = 0; i < n; i++) {
      x = mix(x, i);
    }
    return x;
  }

  static long tree(int depth, long x) {
    if (depth == 0) {
      return x & 7;
    }
    return tree(depth - 1, x * 3 + 1) + tree(depth - 1, x * 5 + 2);
  }

  static long sorted(long seed, int size) {
    long[] values = new long[size];
    for (int i = 0; i < size; i++) {
      seed = seed * 6364136223846793005L + 1442695040888963407L;
      values[i] = seed >>> 20;
    }
    Arrays.sort(values);
    return values[size / 2];
  }

  static long work(int r) {
    return round(1_000_000) + tree(14, r) + sorted(r, 50_000);
  }

  public static void main(String[] args) {
    int warm = 30, measured = 30;
    long check = 0;
    for (int r = 0; r < warm; r++) {
      check += work(r);
    }
    long t0 = System.nanoTime();
    for (int r = 0; r < measured; r++) {
      check += work(r);
    }
    long t1 = System.nanoTime();
    System.out.println("steady " + (t1 - t0) + " " + check);
  }
}
