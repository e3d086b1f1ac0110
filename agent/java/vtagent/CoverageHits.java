// The table the coverage probes written into the program's classes mark:
// one slot a probe, set once its line has run. The agent reads it.
package vtagent;

public final class CoverageHits {
  public static final boolean[] hits = new boolean[1 << 20];

  private CoverageHits() {}

  public static void hit(int probe) {
    // Marked once: a probe that runs again reads and leaves the slot as it
    // is, so threads running the same lines do not fight over its line.
    if (!hits[probe]) {
      hits[probe] = true;
    }
  }
}
