import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

// Allocation of known amounts from three sites: 100 MiB of byte[] kept
// alive, many short strings that die young, and a large HashMap kept
// alive. Prints what it holds at the end so that nothing is optimised
// away.
public class HeapAlloc {
  static final int BUFFERS = 100;
  static final int BUFFER_BYTES = 1 << 20;
  static final int STRINGS = 3_000_000;
  static final int ENTRIES = 500_000;

  static List<byte[]> kept = new ArrayList<>();
  static Map<Integer, Integer> map;
  static String[] ring = new String[1024];

  static void keepBuffers() {
    for (int i = 0; i < BUFFERS; ++i)
      kept.add(new byte[BUFFER_BYTES]);
  }

  static long makeTemporaries() {
    long sum = 0;
    // Seven digits each: every string and its array are of one size.
    for (int i = 0; i < STRINGS; ++i) {
      String s = Integer.toString(1_000_000 + (i % 9_000_000));
      ring[i & (ring.length - 1)] = s;
      sum += s.length();
    }
    return sum;
  }

  static void fillMap() {
    map = new HashMap<>(ENTRIES * 2);
    for (int i = 0; i < ENTRIES; ++i)
      map.put(i, i);
  }

  public static void main(String[] args) {
    keepBuffers();
    long sum = makeTemporaries();
    fillMap();
    System.out.println("HeapAlloc done " + kept.size() + " " + map.size() + " " + sum);
  }
}
