// The frame tree that the folded stacks and the flame graph are made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "flame.h"
#include "frame_tree.h"

namespace {

// main -> run -> {hot, cold}, main -> a label with the folded format's own
// separators in it; only nodes with a value of their own make a line.
FrameTree sample() {
  FrameTree t;
  uint32_t main = t.add(0, "Main.main(String[])", FrameKind::Program, 0);
  uint32_t run = t.add(main, "Main.run()", FrameKind::Program, 2);
  t.add(run, "Main.hot(long)", FrameKind::Program, 60);
  t.add(run, "java.util.HashMap.get(Object)", FrameKind::Jdk, 30);
  t.add(main, "odd;name\nhere", FrameKind::Native, 8);
  t.add(0, "Other.thread()", FrameKind::Program, 0);
  return t;
}

std::string folded(const FrameTree &t) {
  char *text = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  EXPECT_TRUE(writeFolded(t, out));
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(FrameTree, TotalsAddEverySubtree) {
  EXPECT_EQ(sample().totals(), (std::vector<uint64_t>{100, 100, 92, 60, 30, 8, 0}));
}

TEST(FrameTree, FoldedStacksOneLinePerNodeWithItsOwnValue) {
  EXPECT_EQ(folded(sample()), "Main.main(String[]);Main.run() 2\n"
                              "Main.main(String[]);Main.run();Main.hot(long) 60\n"
                              "Main.main(String[]);Main.run();java.util.HashMap.get(Object) 30\n"
                              "Main.main(String[]);odd:name here 8\n");
  EXPECT_EQ(folded(FrameTree{}), "");
}

// Nodes that come after others' children (as stacks come in) are still
// written below their parents, siblings in the order they came; a finished
// tree writes the same and takes no more frames.
TEST(FrameTree, FinishedTreeOfInterleavedNodesFoldsDepthFirst) {
  FrameTree t;
  const uint32_t a = t.child(0, "a", FrameKind::Program);
  const uint32_t b = t.child(0, "b", FrameKind::Program);
  t.nodes[t.child(b, "b1", FrameKind::Program)].value = 1;
  t.nodes[t.child(a, "a1", FrameKind::Program)].value = 2;
  t.nodes[t.child(b, "b2", FrameKind::Program)].value = 3;
  t.nodes[t.child(t.child(a, "a1", FrameKind::Program), "x", FrameKind::Program)].value = 4;
  t.nodes[t.child(a, "a2", FrameKind::Program)].value = 5;
  const std::string before = folded(t);
  EXPECT_EQ(before, "a;a1 2\na;a1;x 4\na;a2 5\nb;b1 1\nb;b2 3\n");
  t.finish();
  EXPECT_EQ(folded(t), before);
  EXPECT_EQ(t.label(b), "b");
  EXPECT_THROW(t.child(a, "a1", FrameKind::Program), std::logic_error);
  EXPECT_THROW(t.add(0, "c", FrameKind::Program, 1), std::logic_error);
}

// Texts are kept once each, numbered as they first came, and a child is
// found again by its label, also after the indexes have grown many times.
TEST(FrameTree, TextsOnceEachAndChildrenByLabel) {
  FrameTree t;
  std::vector<uint32_t> first;
  for (int i = 0; i < 5000; ++i)
    first.push_back(t.child(0, "f" + std::to_string(i), FrameKind::Program));
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(t.child(0, "f" + std::to_string(i), FrameKind::Program), first[static_cast<size_t>(i)]) << i;
    ASSERT_EQ(t.label(first[static_cast<size_t>(i)]), "f" + std::to_string(i));
  }
  // The same label under another parent is another node with the same text.
  const uint32_t below = t.child(first[7], "f7", FrameKind::Jdk);
  EXPECT_NE(below, first[7]);
  EXPECT_EQ(t.nodes[below].label, t.nodes[first[7]].label);
  EXPECT_EQ(t.nodes.size(), 5002u);
  EXPECT_EQ(t.textCount(), 5001u);  // the empty text first
  EXPECT_EQ(t.textOf(0), "");
  EXPECT_EQ(t.textOf(t.nodes[first[4999]].label), "f4999");
  EXPECT_EQ(t.nodes[first[4999]].label, 5000u);
}

// Frames read from a table, composed on each call as the views' sources
// compose them.
class TableFrames : public FrameSource {
public:
  struct Row {
    uint32_t parent;
    const char *label, *detail;
    uint64_t value;
  };
  std::vector<Row> rows{{0, "", "", 0}};
  size_t frames() const override { return rows.size(); }
  uint32_t parent(uint32_t f) const override { return rows[f].parent; }
  FrameKind kind(uint32_t) const override { return FrameKind::Program; }
  uint64_t value(uint32_t f) const override { return rows[f].value; }
  void label(uint32_t f, std::string &out) const override { out += rows[f].label; }
  void detail(uint32_t f, std::string &out) const override { out += rows[f].detail; }
};

// The page numbers each text once, in the order texts first come (a
// frame's label, then its detail), whichever frames repeat them, also past
// the point where the numbering's table grows.
TEST(FrameTree, FlameGraphPageNumbersEachTextOnceAsItFirstComes) {
  TableFrames t;
  t.rows.push_back({0, "A.run()", "A.java:3", 1});
  t.rows.push_back({1, "B.go()", "", 2});
  t.rows.push_back({0, "A.run()", "A.java:3", 3});
  t.rows.push_back({3, "A.java:3", "B.go()", 4});
  std::string page = flameGraphHtml(t, "T");
  EXPECT_NE(page.find(R"x("label":[0,1,3,1,2],"detail":[0,2,0,2,3],"texts":["","A.run()","A.java:3","B.go()"]})x"),
            std::string::npos)
      << page.substr(page.find("\"parent\""), 200);

  // Half again as many frames as distinct labels, each with a detail of
  // its own: more texts than the table is first given room for.
  TableFrames many;
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    names.push_back("f" + std::to_string(i % 1000));
    names.push_back("d" + std::to_string(i % 1000));
  }
  for (size_t i = 0; i < names.size(); i += 2)
    many.rows.push_back({0, names[i].c_str(), names[i + 1].c_str(), 1});
  page = flameGraphHtml(many, "T");
  std::string labels = "\"label\":[0", details = "\"detail\":[0";
  for (int i = 0; i < 1500; ++i) {
    labels += "," + std::to_string(2 * (i % 1000) + 1);
    details += "," + std::to_string(2 * (i % 1000) + 2);
  }
  EXPECT_NE(page.find(labels + "]," + details + "],"), std::string::npos);
  EXPECT_NE(page.find(",\"f999\",\"d999\"]}"), std::string::npos);
}

TEST(FrameTree, FlameGraphPageHoldsNoMarkupFromLabels) {
  FrameTree t;
  t.add(0, "X.<init>()</script><img src=x>", FrameKind::Program, 1);
  std::string page = flameGraphHtml(t, "T</title><b>");
  size_t scripts = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);  // the data's and the code's
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos) << "the page must not reach out";
}

}  // namespace
