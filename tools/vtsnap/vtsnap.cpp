/* vtsnap: prints a snapshot written by the agent as a person reads it, or
   for other tools (folded stacks, JSON, a flame graph page, LCOV and
   Cobertura reports). It reads the options, tells the kinds by their
   sections and hands the snapshot to the kind's view: a profile
   (view_profile.h) or coverage (view_coverage.h). Snapshots of either byte
   order read the same. A file it cannot read gives one line on
   standard error and status 1; a command line it does not take, the usage
   text, one line naming the word it did not take, and status 2. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "heap_layout.h"
#include "snapshot_file.h"
#include "snapshot_util.h"
#include "view_common.h"
#include "view_coverage.h"
#include "view_heap.h"
#include "view_profile.h"
#include "view_threads.h"

namespace {

const char kUsage[] = "Usage: vtsnap [VIEW] [OPTION...] FILE\n"
                      "  FILE              a snapshot written by the Veltra agent: a profile or a thread\n"
                      "                    analysis (.vtp), coverage (.vtc) or heap (.vth)\n"
                      "Views (one at most):\n"
                      "  (none)            run information, sampling, sections and the hottest methods,\n"
                      "                    the lines run per class and method of coverage, or the threads\n"
                      "                    and findings of a thread analysis, or of a heap snapshot the\n"
                      "                    live objects by class, the allocation sites and the sites\n"
                      "                    whose objects die young\n"
                      "  --tree            the calling-context tree, top-down, with total and self samples\n"
                      "  --callers=METHOD  who calls the methods whose names hold METHOD, bottom-up, with shares\n"
                      "  --lines           the hottest source lines (of a profile taken with -vt_granularity=line)\n"
                      "  --threads         each thread's samples and the states they were taken in\n"
                      "  --collapsed       folded stacks, \"frame;frame;frame count\" a line, for other tools\n"
                      "                    (of a heap snapshot: estimated bytes allocated, as --flame)\n"
                      "  --json            the whole profile (run, methods, tree) as JSON for scripts\n"
                      "  --flame=FILE.html an interactive flame graph, one self-contained page\n"
                      "  --header          the snapshot's header and section table\n"
                      "  --classes         every class and method with its JVM signature\n"
                      "Options:\n"
                      "  --top=N           rows of the tables (default 20, 0 for all)\n"
                      "  --min=PCT         --tree and --callers leave out frames under PCT% (default 1)\n"
                      "  --sort=self|total order of the tables (default self) and the tree (default total)\n"
                      "  --grep=TEXT       keep only the stacks through frames whose names hold TEXT\n"
                      "  --signatures      method names with their JVM signatures\n"
                      "  --lcov=OUT        write coverage as an LCOV trace file to OUT\n"
                      "  --cobertura=OUT   write coverage as Cobertura XML to OUT\n"
                      "  --version         print vtsnap's version\n";

bool parseCount(const char *text, size_t &out) {
  char *end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0')
    return false;
  out = static_cast<size_t>(n);
  return true;
}

bool parsePercent(const char *text, double &out) {
  char *end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0 && v <= 100))
    return false;
  out = v;
  return true;
}

bool valueOf(const char *arg, const char *name, const char *&value) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=' || arg[n + 1] == '\0')
    return false;
  value = arg + n + 1;
  return true;
}

// Shown from the store's own open, which takes a file whose sections run
// past its end, since the table is what one looks at in a damaged file.
int dumpHeader(const char *path) {
  std::string problem;
  const int id = openSnapshotForReading(path, problem);
  if (id == 0)
    return fail(path, problem);
  // The header is read in this host's order; the entries as they lie.
  UT_GetFileHeaderInfo(id, nullptr, nullptr, nullptr, nullptr, nullptr);
  UT_DumpHeader(UT_FileHeaderInfo(id));
  std::fflush(stdout);
  UT_CloseFile(id);
  return 0;
}

// The option that takes a value whose name arg is, given without one.
const char *valuedOption(const char *arg) {
  for (const char *name : {"--callers", "--flame", "--top", "--min", "--sort", "--grep", "--lcov", "--cobertura"}) {
    size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || (arg[n] == '=' && arg[n + 1] == '\0')))
      return name;
  }
  return nullptr;
}

// The usage text, then one line naming what was wrong, so that a long
// command line shows which of its words was not taken.
int usage(const std::string &reason) {
  std::fputs(kUsage, stderr);
  std::fprintf(stderr, "vtsnap: %s\n", reason.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  using View = ProfileViewOptions::View;
  ProfileViewOptions o;
  CoverageViewOptions coverage;
  bool header = false, view_given = false;
  const char *path = nullptr;
  bool second_view = false;
  auto pick = [&](View v) {
    if (view_given) {
      second_view = true;
      return false;
    }
    view_given = true;
    o.view = v;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i], *v = nullptr;
    bool ok = true;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(a, "--version") == 0) {
      std::puts("vtsnap " VT_VERSION);
      return 0;
    } else if (std::strcmp(a, "--header") == 0) {
      ok = pick(View::Summary) && (header = true);
    } else if (std::strcmp(a, "--classes") == 0) {
      ok = pick(View::Classes);
    } else if (std::strcmp(a, "--tree") == 0) {
      ok = pick(View::Tree);
    } else if (valueOf(a, "--callers", v)) {
      ok = pick(View::Callers);
      o.callers = v;
    } else if (std::strcmp(a, "--lines") == 0) {
      ok = pick(View::Lines);
    } else if (std::strcmp(a, "--threads") == 0) {
      ok = pick(View::Threads);
    } else if (std::strcmp(a, "--collapsed") == 0) {
      ok = pick(View::Collapsed);
    } else if (std::strcmp(a, "--json") == 0) {
      ok = pick(View::Json);
    } else if (valueOf(a, "--flame", v)) {
      ok = pick(View::Flame);
      o.flame_path = v;
    } else if (valueOf(a, "--top", v)) {
      ok = parseCount(v, o.top);
    } else if (valueOf(a, "--min", v)) {
      ok = parsePercent(v, o.min_percent);
    } else if (valueOf(a, "--sort", v)) {
      ok = std::strcmp(v, "self") == 0 || std::strcmp(v, "total") == 0;
      o.sort = std::strcmp(v, "self") == 0 ? SortBy::Self : SortBy::Total;
      o.sort_given = true;
    } else if (valueOf(a, "--grep", v)) {
      o.grep = v;
      o.grep_given = true;
    } else if (std::strcmp(a, "--signatures") == 0) {
      o.signatures = true;
    } else if (valueOf(a, "--lcov", v)) {
      coverage.lcov = v;
    } else if (valueOf(a, "--cobertura", v)) {
      coverage.cobertura = v;
    } else if (a[0] != '-' && path == nullptr) {
      path = a;
    } else if (a[0] != '-') {
      return usage(std::string("one file at most: ") + path + " and " + a);
    } else if (const char *name = valuedOption(a)) {
      return usage(std::string(name) + " needs a value: " + name + "=...");
    } else {
      return usage(std::string("unknown option ") + a);
    }
    if (!ok)
      return usage(second_view ? std::string("one view at most: ") + a : std::string("invalid value: ") + a);
  }
  if (path == nullptr)
    return usage("no snapshot file given");
  if (header)
    return dumpHeader(path);
  bool heap_kind = false;
  {
    SnapshotReading file;
    std::string problem;
    if (!file.open(path, problem))
      return fail(path, problem);
    heap_kind = isHeapSnapshot(file.sections());
    if ((!coverage.lcov.empty() || !coverage.cobertura.empty()) && !file.has(kLineCoverageSection))
      return fail(path, "not a coverage snapshot: --lcov and --cobertura need one");
    if (isThreadsSnapshot(file)) {
      // Its threads are what --threads asks for; its symbol table is the
      // one every kind begins with.
      if (o.view == View::Classes) {
        ThreadsReading reading;
        if (!readThreadsSnapshot(file, reading, problem))
          return fail(path, problem);
        printClasses(reading.symbols);
        return 0;
      }
      if (o.view != View::Summary && o.view != View::Threads)
        return fail(path, "a threads snapshot holds no profile; vtsnap FILE shows its threads and findings");
      return printThreadsSnapshot(path, file, problem) ? 0 : fail(path, problem);
    }
    if (file.has(kLineCoverageSection)) {
      if (o.view != View::Summary && o.view != View::Classes)
        return fail(path, "a coverage snapshot has no samples for the profile's views");
      coverage.classes = o.view == View::Classes;
      return coverageView(path, file, coverage);
    }
  }
  if (heap_kind) {
    HeapReading heap;
    std::vector<SnapshotSection> sections;
    std::string problem;
    if (!readHeapSnapshot(path, heap, sections, problem))
      return fail(path, problem);
    switch (o.view) {
    case View::Summary:
      printHeapSummary(path, heap, sections, o.top);
      return 0;
    case View::Classes:
      printClasses(heap);
      return 0;
    case View::Collapsed:
      return printHeapFolded(path, heap);
    case View::Flame:
      return writeHeapFlame(path, heap, o.flame_path);
    default:
      return fail(path, "a heap snapshot holds no samples for that view; vtsnap FILE shows where its memory went");
    }
  }
  return showProfile(path, o);
}
