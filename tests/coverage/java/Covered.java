// A line that ends in the mark //+ must be reported as run, one that ends
// in the mark //- as not run.
import java.util.function.IntUnaryOperator;

public class Covered {
  static int seed;

  static {
    seed = 3; //+
  }

  static class Inner {
    int twice(int x) {
      return 2 * x; //+
    }
  }

  static int branch(int x) {
    if (x > 0) { //+
      return x; //+
    }
    return -x; //-
  }

  static void neverCalled() {
    System.out.println("never"); //-
  }

  static int parse(String s) {
    try {
      return Integer.parseInt(s); //+
    } catch (NumberFormatException e) {
      return -1; //+
    }
  }

  static int parseGood(String s) {
    try {
      return Integer.parseInt(s); //+
    } catch (NumberFormatException e) {
      return -1; //-
    }
  }

  static int onlyOnThread = 0;

  static void runOnThread() {
    onlyOnThread = seed * 7; //+
  }

  public static void main(String[] args) throws Exception {
    int sum = branch(seed); //+
    sum += new Inner().twice(sum); //+
    IntUnaryOperator square = v -> {
      return v * v; //+
    };
    IntUnaryOperator unused = v -> {
      return v + 1; //-
    };
    sum += square.applyAsInt(sum) + parse("x") + parseGood("4"); //+
    Thread t = new Thread(Covered::runOnThread); //+
    t.start(); //+
    t.join(); //+
    System.out.println("Covered done " + (sum + onlyOnThread) + " " + (unused != null)); //+
  }
}
