// The flame graph as a person sees it: vtsnap writes it from a real
// profile, and a headless chromium shows it, zooms with a click, searches
// and takes a screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "e2e_env.h"
#include "files.h"
#include "headless_browser.h"
#include "run.h"

namespace {

using namespace vttest;

const char kHot[] = "HotMethod.hotLoop(long)";

// A directory of the test's own, gone when the test ends however it ends.
struct Scratch {
  std::string dir;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// The shares of all samples of the hot method's widest frame (the stacks
// grouped by their frames up to its first) and of all stacks through it,
// from the folded stacks.
struct Shares {
  double widest = 0, through = 0;
};
Shares hotShares(const std::string &folded) {
  uint64_t all = 0, any = 0;
  std::map<std::string, uint64_t> through;
  std::istringstream in(folded);
  for (std::string line; std::getline(in, line);) {
    size_t space = line.rfind(' ');
    uint64_t n = std::strtoull(line.c_str() + space + 1, nullptr, 10);
    all += n;
    size_t hot = line.find(kHot);
    if (hot != std::string::npos) {
      through[line.substr(0, hot)] += n;
      any += n;
    }
  }
  uint64_t widest = 0;
  for (auto &entry : through)
    widest = std::max(widest, entry.second);
  if (all == 0)
    return {};
  return {static_cast<double>(widest) / all, static_cast<double>(any) / all};
}

// The widest frame of the hot method: "left top width graph-width title".
const char kHotFrame[] = R"JS((() => {
  const g = document.getElementById("graph").getBoundingClientRect();
  let best = null;
  for (const f of document.querySelectorAll("#graph .f"))
    if (f.textContent === "HotMethod.hotLoop(long)" && (!best || f.offsetWidth > best.offsetWidth)) best = f;
  if (!best) return "none";
  best.scrollIntoView({block: "center"});
  const r = best.getBoundingClientRect();
  return [r.left, r.top, r.width, g.width, best.title].join("|");
})())JS";

// The number that follows marker in text (a share shown to one decimal),
// or -1 when there is none.
double percentAfter(const std::string &text, const std::string &marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + marker.size(), nullptr);
}

struct Frame {
  double left = 0, top = 0, width = 0, graph = 0;
  std::string title;
};

Frame hotFrame(HeadlessBrowser &b) {
  std::string text = b.evaluate(kHotFrame);
  Frame f;
  char title[512] = "";
  if (std::sscanf(text.c_str(), "%lf|%lf|%lf|%lf|%511[^\n]", &f.left, &f.top, &f.width, &f.graph, title) < 4)
    ADD_FAILURE() << "no frame of " << kHot << " is drawn: " << text << " " << b.problem();
  f.title = title;
  return f;
}

// Distinct colours and the share of pixels that are not the white page
// where the graph lies in a PNG screenshot of the window, counted by the
// browser that decodes it: "colours|ink".
std::string screenshotInk(HeadlessBrowser &b, const std::string &png) {
  return b.evaluate("new Promise(done => { const img = new Image(); img.onload = () => {"
                    " const g = document.getElementById('graph').getBoundingClientRect();"
                    " const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;"
                    " const x = c.getContext('2d'); x.drawImage(img, 0, 0);"
                    " const x0 = Math.max(0, g.left), y0 = Math.max(0, g.top);"
                    " const x1 = Math.min(img.width, g.right), y1 = Math.min(img.height, g.bottom);"
                    " const p = x.getImageData(x0, y0, x1 - x0, y1 - y0).data; const seen = new Set(); let ink = 0;"
                    " for (let i = 0; i < p.length; i += 4) { seen.add((p[i] << 16) | (p[i+1] << 8) | p[i+2]);"
                    " if (p[i] < 250 || p[i+1] < 250 || p[i+2] < 250) ink++; }"
                    " done(seen.size + '|' + (ink / (p.length / 4))); };"
                    " img.onerror = () => done('undecodable'); img.src = 'data:image/png;base64," +
                    png + "'; })");
}

TEST(FlameGraphInBrowser, HotFrameIsDrawnWithItsShareZoomsOnClickAndSearches) {
  SKIP_WITHOUT_JDK();
  std::string browser = HeadlessBrowser::find();
  if (browser.empty())
    GTEST_SKIP() << "no chromium on PATH: tests/vtsnap/install-browser installs Debian's chromium (as root)";

  Scratch scratch{makeTempDir()};
  const std::string &dir = scratch.dir;
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin, "VELTRA_ARGS_0=-vt_function=profile",
                                  "VELTRA_ARGS_1=-vt_program_name=HotMethod"};
  RunResult java = runProcess({kJava, "-Xrunveltraagent:", "-cp", kClasses, "HotMethod", "800"}, jvmEnv(env), dir);
  ASSERT_EQ(java.status, 0) << java.err;
  std::string snapshot = dir + "/HotMethod_1.vtp", page = dir + "/flame.html";
  RunResult flame = runProcess({kBin + "/vtsnap", "--flame=" + page, snapshot}, {}, "/");
  ASSERT_EQ(flame.status, 0) << flame.err;
  EXPECT_EQ(flame.out, "Flame graph written to " + page + "\n");
  RunResult folded = runProcess({kBin + "/vtsnap", "--collapsed", snapshot}, {}, "/");
  ASSERT_EQ(folded.status, 0) << folded.err;
  Shares shares = hotShares(folded.out);
  double share = shares.widest;
  ASSERT_GT(share, 0.5) << folded.out;

  HeadlessBrowser b(browser, "file://" + page, 1200, 700);
  if (!b.ok())
    GTEST_SKIP() << "chromium at " << browser << " did not start: " << b.problem();
  std::string ready;
  for (int i = 0; i < 100 && ready != "ready"; ++i) {
    ready = b.evaluate("document.querySelector('#graph .f') ? 'ready' : 'loading'");
    if (ready != "ready")
      usleep(100000);
  }
  ASSERT_EQ(ready, "ready") << b.problem();

  // As wide as its share of the whole, and saying so on hover.
  Frame hot = hotFrame(b);
  ASSERT_GT(hot.graph, 1000);
  EXPECT_NEAR(hot.width / hot.graph, share, 0.01);
  EXPECT_NEAR(percentAfter(hot.title, " samples ("), 100 * share, 0.051) << hot.title;

  // A click zooms into it: the whole width, with what was below it dimmed
  // down to the root.
  ASSERT_TRUE(b.click(hot.left + hot.width / 2, hot.top + 8)) << b.problem();
  Frame zoomed = hotFrame(b);
  EXPECT_NEAR(zoomed.width, zoomed.graph, 1.0);
  // A click on the root below zooms back out.
  Frame root;
  std::string all = b.evaluate(
      "(() => { for (const f of document.querySelectorAll('#graph .f.anc'))"
      " if (f.textContent === 'all') { f.scrollIntoView({block: 'center'}); const r = f.getBoundingClientRect();"
      " return r.left + r.width / 2 + '|' + (r.top + 8); } return 'none'; })()");
  ASSERT_EQ(std::sscanf(all.c_str(), "%lf|%lf", &root.left, &root.top), 2) << all;
  ASSERT_TRUE(b.click(root.left, root.top)) << b.problem();
  EXPECT_NEAR(hotFrame(b).width, hot.width, 1.0);

  // The screenshot shows the drawing, not an empty page.
  std::string png = b.screenshot();
  ASSERT_FALSE(png.empty()) << b.problem();
  std::string ink = screenshotInk(b, png);
  unsigned colours = 0;
  double inked = 0;
  ASSERT_EQ(std::sscanf(ink.c_str(), "%u|%lf", &colours, &inked), 2) << ink << " " << b.problem();
  EXPECT_GT(colours, 8u) << ink;
  EXPECT_GT(inked, 0.1) << ink;

  // Typed into the search box, the name highlights its frames and shows
  // their share.
  ASSERT_EQ(b.evaluate("document.getElementById('search').focus(), 'ok'"), "ok");
  ASSERT_TRUE(b.type("hotLoop")) << b.problem();
  std::string matched = b.evaluate("document.getElementById('matched').textContent");
  EXPECT_EQ(matched.rfind("Matched: ", 0), 0u) << matched;
  EXPECT_NEAR(percentAfter(matched, "Matched: "), 100 * shares.through, 0.051) << matched;
  EXPECT_EQ(b.evaluate("String(document.querySelectorAll('#graph .f.match').length > 0)"), "true");
}

}  // namespace
