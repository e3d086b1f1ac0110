// Method names from JVM signatures, and shortening them to a width.
#include <gtest/gtest.h>

#include "names.h"

namespace {

TEST(Names, MethodsReadAsInSource) {
  struct Case {
    const char *cls, *method, *signature, *expected;
  } cases[] = {
      {"Busy", "work", "(I)D", "Busy.work(int)"},
      {"app.Main", "main", "([Ljava/lang/String;)V", "app.Main.main(String[])"},
      {"p.Q", "all", "(BCDFIJSZ)V", "p.Q.all(byte, char, double, float, int, long, short, boolean)"},
      {"p.Q", "grid", "([[JLjava/util/Map$Entry;[[Ljava/lang/Object;)[I", "p.Q.grid(long[][], Map.Entry, Object[][])"},
      {"java.util.HashMap$TreeNode", "find", "(ILjava/lang/Object;Ljava/lang/Class;)Ljava/util/HashMap$TreeNode;",
       "java.util.HashMap.TreeNode.find(int, Object, Class)"},
      {"Outer$Mid$Inner", "<init>", "()V", "Outer.Mid.Inner.<init>()"},
      // Anonymous and generated classes keep their "$".
      {"app.Main$1", "run", "()V", "app.Main$1.run()"},
      {"app.Main$$Lambda$14/0x0000000800c03000", "run", "()V", "app.Main$$Lambda$14/0x0000000800c03000.run()"},
      {"my$pkg.C", "m", "()V", "my$pkg.C.m()"},
      // What does not parse is shown as the VM gave it.
      {"p.Q", "bad", "(Ljava/lang/String", "p.Q.bad(Ljava/lang/String"},
      {"p.Q", "bad", "(X)V", "p.Q.bad(X)V"},
      {"p.Q", "bad", "(V)V", "p.Q.bad(V)V"},
      {"p.Q", "bad", "([)V", "p.Q.bad([)V"},
      {"p.Q", "none", "", "p.Q.none"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(readableMethod(c.cls, c.method, c.signature).full(), c.expected) << c.signature;
}

TEST(Names, LongNamesAreShortenedInTheMiddleToTheWidth) {
  ReadableMethod m = readableMethod("org.example.compiler.tree.Parser", "parse", "(Ljava/lang/String;)V");
  ASSERT_EQ(m.full(), "org.example.compiler.tree.Parser.parse(String)");  // 46 columns
  struct Case {
    size_t width;
    const char *expected;
  } cases[] = {
      {46, "org.example.compiler.tree.Parser.parse(String)"},
      {45, "org.e.compiler.tree.Parser.parse(String)"},
      {40, "org.e.compiler.tree.Parser.parse(String)"},
      {39, "org.e.c.tree.Parser.parse(String)"},
      {30, "org.e.c.t.Parser.parse(String)"},
      {28, "o.e.c.t.Parser.parse(String)"},
      {25, "o.e.c.t.Parser.parse(S..)"},
      {24, "o.e.c.t.Parser.parse(..)"},
      {23, "o.e.c.t.Pa..rse(String)"},
      {20, "o.e.c.t.P..e(String)"},
      {3, "o.e"},
  };
  for (const Case &c : cases) {
    std::string fitted = fitToWidth(m, c.width);
    EXPECT_EQ(fitted, c.expected) << c.width;
    EXPECT_LE(fitted.size(), c.width);
  }
  // A hidden class, as the VM names it, keeps its name and address
  // together; the package before it is what gives way.
  ReadableMethod lambda = readableMethod("net.sf.tree.Doc$$Lambda.0x90232418", "accept", "(Lnet/sf/om/Item;)V");
  EXPECT_EQ(lambda.package, "net.sf.tree");
  EXPECT_EQ(fitToWidth(lambda, 40), "n.s.t.Doc$$Lambda.0x90232418.accept(I..)");
  EXPECT_EQ(readableMethod("Main$$Lambda$14.0x0800c03000", "run", "()V").package, "");
  // Without a package the parameters give way first, then the middle.
  EXPECT_EQ(fitToWidth(readableMethod("Busy", "work", "(I)D"), 13), "Busy.work(..)");
  EXPECT_EQ(fitToWidth(readableMethod("Busy", "work", "(I)D"), 10), "Busy..int)");
}

}  // namespace
