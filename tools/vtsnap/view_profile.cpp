/*
 * Shows one view of a profile snapshot, as text on standard output or as an HTML flame graph.
 * showProfile reads the file into one ProfileData and applies the name form and the stack filter
 * before it branches, so the view chosen works on data already filtered. The summary is printed
 * here as a header and a table; the other views take the same object from there. The folded and
 * flame views drop the flat counts before they build their frames, so nothing may read those
 * counts afterwards.
 */
#include "view_profile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "profile_frames.h"
#include "profile_json.h"
#include "view_common.h"

namespace {

// Needs a profile with a tree, since the figures come from the tree's own info; printHeader checks
// this first. The interval is held in microseconds and shown in milliseconds, so 2500 prints as
// "2.5 ms".
void printSampling(const ProfileData &data) {
  const CctInfo &info = data.tree().info;
  std::printf("Sampling     %s, %s, by %s, every %.3g ms%s\n", samplingWayName(info.way),
              info.measurement == Measurement::Cpu ? "processor time" : "elapsed time",
              info.granularity == Granularity::Line ? "line" : "method", info.interval_us / 1000.0,
              info.flags & kCctFlagInlinedFramesKept ? ", inlined frames kept" : "");
  std::printf("Samples      %" PRIu64 " stacks in %" PRIu64 " %s", info.samples, info.rounds,
              info.measurement == Measurement::Cpu ? "buffer drains" : "rounds");
  // Losses and unsampled threads are added to the same row only when there are some, which is why
  // the line end is printed separately after them.
  if (info.lost > 0)
    std::printf(", %" PRIu64 " lost to a full buffer", info.lost);
  if (info.unsampled_threads > 0)
    std::printf(", %" PRIu64 " thread%s not sampled", info.unsampled_threads, info.unsampled_threads == 1 ? "" : "s");
  std::printf("\n");
  size_t threads = data.tree().threads.size();
  std::printf("Tree         %zu nodes, %zu thread%s", data.tree().nodes.size(), threads, threads == 1 ? "" : "s");
  if (info.flags & kCctFlagNodeCapReached)
    std::printf("; the bound of %u nodes was reached, later paths count in [other]", info.node_cap);
  std::printf("\n");
}

// A flat profile holds no stacks to count, so only the text that method names were matched against
// can be reported.
void printGrepLine(const ProfileData &data) {
  if (!data.has_tree) {
    std::printf("Kept         methods matching \"%s\"\n", data.grep.c_str());
    return;
  }
  // The root's total stands for the stacks kept, because each of them passes through the root; an
  // empty tree has no root to index and counts as 0. With 250 kept of 1000 samples the line ends
  // in "250 of 1000 samples (25.0%)".
  uint64_t kept = data.tree().nodes.empty() ? 0 : data.tree().nodes[0].total;
  std::printf("Kept         stacks through frames matching \"%s\": %" PRIu64 " of %" PRIu64 " samples (%.1f%%)\n",
              data.grep.c_str(), kept, data.samples(), percent(kept, data.samples()));
}

void printHeader(const char *path, const ProfileData &data, bool grep) {
  const ProfileReading &p = data.profile();
  printRun(path, p);
  if (data.has_tree)
    printSampling(data);
  else
    std::printf("Samples      %" PRIu64 " stacks in %" PRIu64 " rounds, one round every %u ms\n", p.samples, p.rounds,
                p.interval_ms);
  if (grep)
    printGrepLine(data);
  printSections(data.sections);
}

constexpr size_t kSourceWidth = 30;

// A source text wider than its column keeps the start of its file name and
// its line range ("ComparableAtomicValueC..:68-73"), so the method column
// stays in line.
std::string fitSource(const std::string &source, size_t width) {
  if (source.size() <= width)
    return source;
  // The last colon is taken as the start of the line range, and the range keeps that colon. At
  // width 30, ":68-73" takes 6 characters and ".." takes 2, leaving 22 for the start of the name.
  const size_t colon = source.rfind(':');
  std::string lines = colon == std::string::npos ? "" : source.substr(colon);
  // A range that would leave fewer than two characters of the name is dropped whole. This also
  // keeps the unsigned subtraction below from wrapping, provided width is at least 2; printTable
  // passes 12 to 30.
  if (lines.size() + 4 > width)
    lines.clear();
  return source.substr(0, width - 2 - lines.size()) + ".." + lines;
}

void printTable(const ProfileData &data, size_t top, SortBy sort) {
  const ProfileReading &p = data.profile();
  // A row is the place of its method's counts; sources are looked up for
  // the rows printed.
  using Row = uint32_t;
  const auto &entries = p.counts.entries;
  std::vector<Row> rows;
  // A method with self 0 and total 40 gets a row when sorting by total but none when sorting by
  // self, where it would only add a zero to the end.
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].second.self > 0 || (sort == SortBy::Total && entries[i].second.total > 0))
      rows.push_back(static_cast<Row>(i));
  // Hottest first; ties by the other count, then by id so that the order
  // is stable.
  auto hotter = [sort, &entries](Row a, Row b) {
    const ProfileReading::Counts &x = entries[a].second, &y = entries[b].second;
    uint64_t ka = sort == SortBy::Self ? x.self : x.total;
    uint64_t kb = sort == SortBy::Self ? y.self : y.total;
    uint64_t oa = sort == SortBy::Self ? x.total : x.self;
    uint64_t ob = sort == SortBy::Self ? y.total : y.self;
    // Sorting by self, counts written as self/total come out as 5/9, 5/7, 4/100: the total decides
    // only between equal selfs.
    if (ka != kb)
      return ka > kb;
    if (oa != ob)
      return oa > ob;
    return entries[a].first < entries[b].first;
  };
  // Only the rows to be shown are put in order; the rest are left unsorted and cut off. A top of 0
  // keeps them all.
  if (top != 0 && rows.size() > top) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(top), rows.end(), hotter);
    rows.resize(top);
  } else {
    std::sort(rows.begin(), rows.end(), hotter);
  }
  // Runs parallel to rows, so it must be filled after the sort and the cut, and rows must not be
  // reordered after it.
  std::vector<std::string> sources;
  for (Row r : rows)
    sources.push_back(data.methodSource(entries[r].first));

  // Starts at the length of the heading "Source lines" and grows with the longest source shown, up
  // to kSourceWidth.
  size_t source_width = 12;
  for (const std::string &source : sources)
    source_width = std::max(source_width, std::min<size_t>(source.size(), kSourceWidth));
  // The columns before the source take 8+1+7+1+8+1+7 and two spaces, 35 in all, and one space
  // follows the source. At the widest source that is 66, and kLineWidth must stay above it because
  // the name's width is an unsigned difference. A change to the row format has to be carried over
  // here.
  size_t used = 35 + source_width + 1;
  std::printf("Hottest methods by %s samples\n", sort == SortBy::Self ? "self" : "total");
  std::printf("%8s %7s %8s %7s  %-*s %s\n", "Self", "Self%", "Total", "Total%", static_cast<int>(source_width),
              "Source lines", "Method");
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto &[id, counts] = entries[rows[i]];
    std::string source = sources[i].empty() ? "-" : fitSource(sources[i], source_width);
    std::printf("%8" PRIu64 " %6.1f%% %8" PRIu64 " %6.1f%%  %-*s %s\n", counts.self, percent(counts.self, p.samples),
                counts.total, percent(counts.total, p.samples), static_cast<int>(source_width), source.c_str(),
                data.methodName(id, kLineWidth - used).c_str());
  }
}

// Frees what the frames are not read from: a tree's flat figures, derived
// from it.
void keepOnlyFrames(ProfileData &data) {
  // Without a tree the flat counts are kept, as the frames then have no other source.
  if (data.has_tree)
    data.reading.profile.counts = MethodCounts();
}

int writeFlame(const char *path, ProfileData &data, const std::string &html_path) {
  const char *app = data.profile().run.application;
  // The run's application name may be null or empty; the snapshot's path then takes its place.
  std::string title = std::string("Flame graph of ") + (app != nullptr && *app != '\0' ? app : path) + ": " +
                      std::to_string(data.samples()) + " samples";
  if (!data.grep.empty())
    title += ", stacks through \"" + data.grep + "\"";
  keepOnlyFrames(data);
  return writeFlameView(ProfileFrames(data), title, html_path);
}

}  // namespace

int showProfile(const char *path, const ProfileViewOptions &options) {
  ProfileData data;
  std::string problem;
  if (!readProfileData(path, data, problem))
    return fail(path, problem);
  data.signatures = options.signatures;
  if (options.grep_given)
    keepStacksThrough(data, options.grep);
  using View = ProfileViewOptions::View;
  // The default order depends on the view, self for tables and total for the tree, so options.sort
  // counts only when it was given.
  SortBy table_sort = options.sort_given ? options.sort : SortBy::Self;
  SortBy tree_sort = options.sort_given ? options.sort : SortBy::Total;
  switch (options.view) {
  case View::Summary:
    printHeader(path, data, options.grep_given);
    printTable(data, options.top, table_sort);
    return 0;
  case View::Classes:
    printClasses(data.profile());
    return 0;
  case View::Tree:
    return printTree(path, data, options.min_percent, tree_sort);
  case View::Callers:
    return printCallers(path, data, options.callers, options.min_percent);
  case View::Lines:
    return printLines(path, data, options.top, table_sort);
  case View::Threads:
    return printThreads(path, data);
  case View::Collapsed: {
    keepOnlyFrames(data);
    if (!writeFolded(ProfileFrames(data), stdout))
      return fail(path, "cannot write the folded stacks");
    return 0;
  }
  case View::Json:
    if (!writeProfileJson(path, data, stdout))
      return fail(path, "cannot write the JSON");
    return 0;
  case View::Flame:
    return writeFlame(path, data, options.flame_path);
  }
  // Each view returns from its own case; this is reached only by a value outside the enum.
  return 0;
}
