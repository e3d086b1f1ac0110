import java.util.ArrayList;
import java.util.List;

// Allocation-heavy work: short-lived strings, lists and arrays by the
// million, and a share of them kept for a while, for about a second.
public class AllocHeavy {
  public static void main(String[] args) {
    List<Object> kept = new ArrayList<>();
    long sum = 0;
    for (int round = 0; round < 40; ++round) {
      List<String> words = new ArrayList<>();
      for (int i = 0; i < 200_000; ++i) {
        String s = "w" + (i * 31 + round);
        words.add(s);
        sum += s.hashCode();
      }
      int[] counts = new int[words.size()];
      for (int i = 0; i < counts.length; ++i)
        counts[i] = words.get(i).length();
      kept.add(counts);
      if (kept.size() > 8)
        kept.remove(0);
    }
    System.out.println("AllocHeavy " + sum + " " + kept.size());
  }
}
