/* vtsnap: prints a snapshot written by the agent as a person reads it. It
   tells the kinds by their sections: a profile shows a summary and the
   hottest methods (or its stacks folded or as a flame graph), a coverage
   snapshot the lines run per class and method (view_coverage.h); either
   gives the header dump (--header) or the classes and methods in their
   one-line forms (--classes). Snapshots of either byte order read the same.
   A file it cannot read gives one line on standard error and status 1. */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general_error.h"
#include "profile_cct.h"
#include "profile_layout.h"
#include "snapshot_util.h"
#include "view_common.h"
#include "view_coverage.h"
#include "view_profile.h"

namespace {

const char kUsage[] = "Usage: vtsnap [--header | --classes | --collapsed | --flame=FILE.html] [--top=N]\n"
                      "              [--lcov=OUT] [--cobertura=OUT] FILE\n"
                      "  FILE        a snapshot written by the Veltra agent: a profile (.vtp)\n"
                      "              or coverage (.vtc)\n"
                      "  (no option) run information, times, sections, and the hottest methods\n"
                      "              of a profile or the lines run per class and method\n"
                      "  --header    the snapshot's header and section table\n"
                      "  --classes   every class and method of the snapshot\n"
                      "  --collapsed folded stacks, \"frame;frame;frame count\" a line, for other tools\n"
                      "  --flame=FILE.html  an interactive flame graph, one self-contained page\n"
                      "  --top=N     show the N hottest methods (default 20, 0 for all)\n"
                      "  --lcov=OUT  write coverage as an LCOV trace file to OUT\n"
                      "  --cobertura=OUT  write coverage as Cobertura XML to OUT\n";

constexpr size_t kDefaultTop = 20;

struct Row {
  const Snap_Class *cls;
  const Snap_Method *method;
  ProfileReading::Counts counts;
};

void printSummary(const char *path, const ProfileReading &p, const CctTree &tree,
                  const std::vector<SnapshotSection> &sections, size_t top) {
  printRun(path, p);
  std::printf("Samples      %" PRIu64 " stacks in %" PRIu64 " rounds, one round every %u ms\n", p.samples, p.rounds,
              p.interval_ms);
  if (!tree.nodes.empty()) {
    const CctInfo &i = tree.info;
    std::printf("Sampling     %s of %s, by %s%s; %zu tree nodes%s\n", samplingWayName(i.way),
                i.measurement == Measurement::Cpu ? "processor time" : "elapsed time",
                i.granularity == Granularity::Line ? "line" : "method",
                (i.flags & kCctFlagInlinedFramesKept) != 0 ? ", inlined frames kept" : "", tree.nodes.size(),
                (i.flags & kCctFlagNodeCapReached) != 0 ? " (bound reached)" : "");
  }
  printSections(sections);

  std::vector<Row> rows;
  for (const auto &c : p.classes)
    for (int32_t i = 0; i < c->record.num_added; ++i) {
      const Snap_Method *m = c->record.methods[i];
      auto it = p.counts.find(m->id);
      if (it != p.counts.end() && it->second.self > 0)
        rows.push_back({&c->record, m, it->second});
    }
  // Hottest first; ties by total, then by id so that the order is stable.
  std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
    if (a.counts.self != b.counts.self)
      return a.counts.self > b.counts.self;
    if (a.counts.total != b.counts.total)
      return a.counts.total > b.counts.total;
    return a.method->id < b.method->id;
  });
  if (top != 0 && rows.size() > top)
    rows.resize(top);

  std::printf("Hottest methods by self samples\n");
  std::printf("%8s %7s %8s %7s  %-30s %s\n", "Self", "Self%", "Total", "Total%", "Source lines", "Method");
  for (const Row &row : rows) {
    std::string method =
        std::string(shown(row.cls->name)) + "." + shown(row.method->name) + shown(row.method->signature);
    std::string lines = "-";
    if (row.method->num_lines > 0)
      lines = std::to_string(row.method->start_line) + "-" +
              std::to_string(row.method->start_line + row.method->num_lines - 1);
    if (row.cls->source_name != nullptr && *row.cls->source_name != '\0')
      lines = std::string(row.cls->source_name) + ":" + lines;
    std::printf("%8" PRIu64 " %6.1f%% %8" PRIu64 " %6.1f%%  %-30s %s\n", row.counts.self,
                percent(row.counts.self, p.samples), row.counts.total, percent(row.counts.total, p.samples),
                lines.c_str(), method.c_str());
  }
}

int dumpHeader(const char *path) {
  std::string problem;
  SnapshotReading file;
  if (!file.open(path, problem))
    return fail(path, problem);
  // The header is read in this host's order; the entries as they lie.
  UT_GetFileHeaderInfo(file.id(), nullptr, nullptr, nullptr, nullptr, nullptr);
  UT_DumpHeader(UT_FileHeaderInfo(file.id()));
  std::fflush(stdout);
  return 0;
}

bool parseTop(const char *text, size_t &top) {
  char *end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0')
    return false;
  top = static_cast<size_t>(n);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  enum { Summary, Header, Classes, Collapsed, Flame } mode = Summary;
  std::string flame_path;
  size_t top = kDefaultTop;
  CoverageViewOptions coverage;
  const char *path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--header") == 0 && mode == Summary) {
      mode = Header;
    } else if (std::strcmp(a, "--classes") == 0 && mode == Summary) {
      mode = Classes;
    } else if (std::strcmp(a, "--collapsed") == 0 && mode == Summary) {
      mode = Collapsed;
    } else if (std::strncmp(a, "--flame=", 8) == 0 && a[8] != '\0' && mode == Summary) {
      mode = Flame;
      flame_path = a + 8;
    } else if (std::strncmp(a, "--top=", 6) == 0 && parseTop(a + 6, top)) {
    } else if (std::strncmp(a, "--lcov=", 7) == 0 && a[7] != '\0') {
      coverage.lcov = a + 7;
    } else if (std::strncmp(a, "--cobertura=", 12) == 0 && a[12] != '\0') {
      coverage.cobertura = a + 12;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a[0] != '-' && path == nullptr) {
      path = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (mode == Header)
    return dumpHeader(path);
  {
    SnapshotReading file;
    std::string problem;
    if (!file.open(path, problem))
      return fail(path, problem);
    if (file.has(kLineCoverageSection)) {
      if (mode == Collapsed || mode == Flame)
        return fail(path, "a coverage snapshot has no stacks for --collapsed or --flame");
      coverage.classes = mode == Classes;
      return coverageView(path, file, coverage);
    }
  }
  if (!coverage.lcov.empty() || !coverage.cobertura.empty())
    return fail(path, "not a coverage snapshot: --lcov and --cobertura need one");

  ProfileTreeReading reading;
  std::vector<SnapshotSection> sections;
  std::string problem;
  if (!readTreeSnapshot(path, reading, sections, problem))
    return fail(path, problem);
  if (mode == Collapsed)
    return printProfileFolded(path, reading.profile);
  if (mode == Flame)
    return writeProfileFlame(path, reading.profile, flame_path);
  if (mode == Classes)
    printClasses(reading.profile);
  else
    printSummary(path, reading.profile, reading.tree, sections, top);
  return 0;
}
