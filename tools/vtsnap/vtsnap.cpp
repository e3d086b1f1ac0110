/* vtsnap: prints a profile snapshot written by the agent as a person reads
   it: a summary and the hottest methods, the header dump (--header), or the
   classes and methods in their one-line forms (--classes). Snapshots of
   either byte order read the same. A file it cannot read gives one line on
   standard error and status 1. */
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
#include "view_profile.h"

namespace {

const char kUsage[] = "Usage: vtsnap [--header | --classes | --collapsed | --flame=FILE.html] [--top=N] FILE\n"
                      "  FILE        a profile snapshot (.vtp) written by the Veltra agent\n"
                      "  (no option) run information, times, sections and the hottest methods\n"
                      "  --header    the snapshot's header and section table\n"
                      "  --classes   every class and method of the snapshot\n"
                      "  --collapsed folded stacks, \"frame;frame;frame count\" a line, for other tools\n"
                      "  --flame=FILE.html  an interactive flame graph, one self-contained page\n"
                      "  --top=N     show the N hottest methods (default 20, 0 for all)\n";

constexpr size_t kDefaultTop = 20;

// One line, whatever the reason holds: some of the library's texts span two.
int fail(const char *path, std::string reason) {
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  std::fprintf(stderr, "vtsnap: %s: %s\n", path, reason.c_str());
  return 1;
}

// "2026-12-21 08:03:11.250 UTC" for milliseconds since 1970.
std::string timeText(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  tm t;
  gmtime_r(&seconds, &t);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  std::snprintf(text + n, sizeof text - n, ".%03d UTC", static_cast<int>(ms % 1000));
  return text;
}

const char *shown(const char *text) { return text != nullptr && *text != '\0' ? text : "-"; }

double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

struct Row {
  const Snap_Class *cls;
  const Snap_Method *method;
  ProfileReading::Counts counts;
};

void printSummary(const char *path, const ProfileReading &p, const CctTree &tree,
                  const std::vector<SnapshotSection> &sections, size_t top) {
  const Snap_RunInfo &r = p.run;
  std::printf("Snapshot     %s\n", path);
  std::printf("Application  %s\n", shown(r.application));
  std::printf("Agent        %s\n", shown(r.version));
  std::printf("Host         %s: %s %d on %s, %.0f MHz, locale %s\n", shown(r.name), shown(r.os), r.os_version,
              shown(r.machine), static_cast<uint32_t>(r.speed) / 1e6, shown(r.locale));
  std::printf("VM started   %s\n", timeText(p.times.vmStartTime).c_str());
  std::printf("Counted from %s\n", timeText(p.times.clearTime).c_str());
  std::printf("Snapshot at  %s (%.3f s of counting)\n", timeText(p.times.currentTime).c_str(),
              (p.times.currentTime - p.times.clearTime) / 1000.0);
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
  std::printf("Sections    ");
  for (const SnapshotSection &s : sections)
    std::printf(" %s (type %d, %d bytes)%s", s.name.c_str(), s.type, s.size, &s == &sections.back() ? "" : ",");
  std::printf("\n\n");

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

void printClasses(const ProfileReading &p) {
  std::vector<char> line(512);
  auto print = [&line](auto &record) {
    int n = record.format(line.data(), static_cast<int>(line.size()));
    if (n >= static_cast<int>(line.size())) {
      line.resize(static_cast<size_t>(n) + 1);
      record.format(line.data(), static_cast<int>(line.size()));
    }
    std::fputs(line.data(), stdout);
  };
  for (const auto &c : p.classes) {
    print(c->record);
    for (int32_t i = 0; i < c->record.num_added; ++i)
      print(*c->record.methods[i]);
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
