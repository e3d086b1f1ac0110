// Code of every shape the line probes must leave working: switches of both
// kinds (their padding moves), try, catch and finally, labelled loops, an
// object made while its arguments branch, constructors calling constructors,
// field initialisers, lambdas, method references and an anonymous class.
import java.util.*;
import java.util.function.*;

public class CodeShapes {
  int f = 3;
  String g = "x" + f;
  final List<Integer> list = new ArrayList<>(
      f > 2
          ? 10
          : 20);

  CodeShapes() {
    this(
        1);
  }

  CodeShapes(int a) {
    super();
    f += a;
  }

  static int sw(int x) {
    switch (x) {
      case 1:
        return 10;
      case 2:
      case 3:
        return 20;
      case 7:
        return 70;
      default:
        return -1;
    }
  }

  static int lookup(int x) {
    switch (x) {
      case -100000:
        return 1;
      case 5:
        return 2;
      case 1000000:
        return 3;
    }
    return 0;
  }

  static String str(String s) {
    switch (s) {
      case "a":
        return "A";
      case "bb":
        return "B";
      default:
        return "?";
    }
  }

  static synchronized int fin(int x) {
    try {
      if (x > 2) {
        throw new IllegalStateException("x");
      }
      return x;
    } catch (IllegalStateException e) {
      return -x;
    } finally {
      System.out.print("");
    }
  }

  static long loops(int n) {
    long s = 0;
    outer:
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        if (j == 3)
          continue outer;
        s += i * j;
      }
    }
    int k = 0;
    do {
      k++;
    } while (k < 5);
    while (true) {
      if (++k > 10) break;
    }
    return s + k;
  }

  static Object alloc(boolean b) {
    return new StringBuilder(
        b
            ? "yes"
            : "no").append(new int[] {
        1,
        2}.length);
  }

  public static void main(String[] args) {
    CodeShapes t = new CodeShapes();
    long r = sw(1) + sw(3) + sw(9) + lookup(5) + lookup(1000000) + str("bb").length() + fin(1) + fin(5) + loops(6);
    Supplier<String> s = () -> "lam" + t.g;
    BiFunction<Integer, Integer, Integer> add = Integer::sum;
    Object o = alloc(r > 3);
    Runnable run = new Runnable() {
      public void run() {
        System.out.print("");
      }
    };
    run.run();
    System.out.println("CodeShapes " + r + " " + s.get() + " " + add.apply(1, 2) + " " + o + " " + t.list.size() + " " + t.f);
  }
}
