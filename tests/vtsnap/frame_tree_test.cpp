// The frame tree that the folded stacks and the flame graph are made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "flame.h"
#include "frame_tree.h"

namespace {

// A frame tree whose keys are places in a list of labels; every label
// asked for gets a key of its own, so that frames of the same text come
// by different keys, as two methods of one name do.
struct Labelled {
  std::vector<std::string> labels;
  FrameTree tree{[this](uint32_t key, std::string &out) { out += labels[key]; }, 1 << 16};

  uint32_t child(uint32_t parent, const std::string &label, FrameKind kind = FrameKind::Program, uint64_t value = 0) {
    labels.push_back(label);
    const uint32_t node = tree.child(parent, static_cast<uint32_t>(labels.size() - 1), kind);
    tree.nodes[node].value += value;
    return node;
  }
  std::string label(uint32_t node) const {
    std::string out;
    tree.label(node, out);
    return out;
  }
};

// main -> run -> {hot, cold}, main -> a label with the folded format's own
// separators in it; only nodes with a value of their own make a line.
void sample(Labelled &t) {
  uint32_t main = t.child(0, "Main.main(String[])");
  uint32_t run = t.child(main, "Main.run()", FrameKind::Program, 2);
  t.child(run, "Main.hot(long)", FrameKind::Program, 60);
  t.child(run, "java.util.HashMap.get(Object)", FrameKind::Jdk, 30);
  t.child(main, "odd;name\nhere", FrameKind::Native, 8);
  t.child(0, "Other.thread()");
}

std::string folded(const FrameSource &t) {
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
  Labelled t;
  sample(t);
  EXPECT_EQ(t.tree.totals(), (std::vector<uint64_t>{100, 100, 92, 60, 30, 8, 0}));
}

TEST(FrameTree, FoldedStacksOneLinePerNodeWithItsOwnValue) {
  Labelled t;
  sample(t);
  EXPECT_EQ(folded(t.tree), "Main.main(String[]);Main.run() 2\n"
                            "Main.main(String[]);Main.run();Main.hot(long) 60\n"
                            "Main.main(String[]);Main.run();java.util.HashMap.get(Object) 30\n"
                            "Main.main(String[]);odd:name here 8\n");
  EXPECT_EQ(folded(Labelled().tree), "");
}

// Nodes that come after others' children (as stacks come in) are still
// written below their parents, siblings in the order they came; a finished
// tree writes the same and takes no more frames.
TEST(FrameTree, FinishedTreeOfInterleavedNodesFoldsDepthFirst) {
  Labelled t;
  const uint32_t a = t.child(0, "a");
  const uint32_t b = t.child(0, "b");
  t.child(b, "b1", FrameKind::Program, 1);
  t.child(a, "a1", FrameKind::Program, 2);
  t.child(b, "b2", FrameKind::Program, 3);
  t.child(t.child(a, "a1"), "x", FrameKind::Program, 4);
  t.child(a, "a2", FrameKind::Program, 5);
  const std::string before = folded(t.tree);
  EXPECT_EQ(before, "a;a1 2\na;a1;x 4\na;a2 5\nb;b1 1\nb;b2 3\n");
  t.tree.finish();
  EXPECT_EQ(folded(t.tree), before);
  EXPECT_EQ(t.label(b), "b");
  EXPECT_THROW(t.child(a, "a1"), std::logic_error);
}

// A child is found again by its label's text whatever key names it, so
// that frames of one text merge with their subtrees, also after the index
// has grown many times; the same text under another parent is another
// node.
TEST(FrameTree, ChildrenFoundByTextWhateverTheirKey) {
  Labelled t;
  std::vector<uint32_t> first;
  for (int i = 0; i < 5000; ++i)
    first.push_back(t.child(0, "f" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(t.child(0, "f" + std::to_string(i)), first[static_cast<size_t>(i)]) << i;
    ASSERT_EQ(t.label(first[static_cast<size_t>(i)]), "f" + std::to_string(i));
  }
  const uint32_t below = t.child(first[7], "f7", FrameKind::Jdk);
  EXPECT_NE(below, first[7]);
  EXPECT_EQ(t.label(below), "f7");
  EXPECT_EQ(t.tree.kind(below), FrameKind::Jdk);
  EXPECT_EQ(t.tree.nodes.size(), 5002u);
  t.child(t.child(0, "f9"), "g", FrameKind::Program, 1);
  t.child(t.child(0, "f9"), "g", FrameKind::Program, 2);
  EXPECT_EQ(folded(t.tree), "f9;g 3\n");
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
  Labelled t;
  t.child(0, "X.<init>()</script><img src=x>", FrameKind::Program, 1);
  std::string page = flameGraphHtml(t.tree, "T</title><b>");
  size_t scripts = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);  // the data's and the code's
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos) << "the page must not reach out";
}

}  // namespace
