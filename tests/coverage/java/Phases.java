// Three phases around a marker method that triggers act on; fails() leaves
// by an exception.
public class Phases {
  static int n;

  static void before() {
    n += 1;
  }

  static void mark() {
    n += 2;
  }

  static void fails() {
    throw new IllegalStateException("leaving by an exception");
  }

  static void after() {
    n += 3;
  }

  public static void main(String[] args) {
    before();
    mark();
    try {
      fails();
    } catch (IllegalStateException e) {
      n += 4;
    }
    after();
    System.out.println("Phases done " + n);
  }
}
