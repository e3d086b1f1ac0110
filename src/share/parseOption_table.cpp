/*
 * Interprets option arrays against two constant tables, one of function items and one of known
 * options with their owners. Selecting a function, a program name or a warning level rests on the
 * parser's name test and item split. The nearest-name search splits off the name, drops entries by
 * owner and length, and runs an edit distance on the rest. Results point into the tables or at
 * literals, never into the parsed copies, which are freed before returning.
 */
#include "parseOption_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general_string.h"
#include "parseOption.h"

namespace {

constexpr unsigned L = UT_OPT_LAUNCHER;
constexpr unsigned P = UT_OPT_PROFILE;
constexpr unsigned C = UT_OPT_COVERAGE;
constexpr unsigned T = UT_OPT_THREADS;
constexpr unsigned A = UT_OPT_ALL_FUNCTIONS;

// Every option the launcher reads, hands to the agent or lists in its usage
// text, and the agent's own.
constexpr UT_KnownOption kKnown[] = {
    {"-vt_alloc_interval", P},
    {"-vt_analyzers", L | T},
    {"-vt_append", L},
    {"-vt_applet", L},
    {"-vt_batch", L},
    {"-vt_block_can_stall", T},
    {"-vt_check_version", L},
    {"-vt_check_vm", L},
    {"-vt_DD_exit", T},
    {"-vt_DD_threshold", T},
    {"-vt_debug", L | A},
    {"-vt_exit_prompt", L},
    {"-vt_filter", P | C},
    {"-vt_final_snapshot", A},
    {"-vt_function", L | A},
    {"-vt_garbage_keep", P},
    {"-vt_garbage_monitor", P},
    {"-vt_granularity", P},
    {"-vt_help", L},
    {"-vt_ignore_volatile", T},
    {"-vt_input", L},
    {"-vt_instrument_elements", T},
    {"-vt_java_exe", L},
    {"-vt_java_home", L},
    {"-vt_javaexe", L},
    {"-vt_jdk11home", L},
    {"-vt_LO_maintain_covers", T},
    {"-vt_max_stack_trace", P | T},
    {"-vt_measurement", P},
    {"-vt_output_file", A},
    {"-vt_program_name", L | A},
    {"-vt_programname", L | A},
    {"-vt_quiet", L | A},
    {"-vt_record_from_start", A},
    {"-vt_report_deadlocks", T},
    {"-vt_report_stalls", T},
    {"-vt_resize", L},
    {"-vt_sample_interval", P},
    {"-vt_snapshot_dir", A},
    {"-vt_socket", A},
    {"-vt_threads_filter", T},
    {"-vt_track_natives", P | C},
    {"-vt_track_system_threads", T},
    {"-vt_trigger", P | C},
    {"-vt_use_jvmpi", A},  // from the launcher, after the version check
    {"-vt_verbosity", T},
    {"-vt_version11", L},
    {"-vt_vm", L},
    {"-vt_vm_vendor", A},  // from the launcher, after the version check
    {"-vt_warn", L | A},
    {"-vt_working_dir", L},
    {"-vt_write_to_console", T},
};

constexpr bool namesFit() {
  for (const UT_KnownOption &known : kKnown)
    if (std::char_traits<char>::length(known.name) > UT_NEAREST_NAME_MAX)
      return false;
  return true;
}
// editDistance indexes its fixed rows by the length of a table name, so a longer entry would write
// past them; this stops such an entry at compile time.
static_assert(namesFit(), "the nearest-name search compares names of UT_NEAREST_NAME_MAX characters at most");

// Several items may share a function. The matching row's own text is what UT_selectFunction hands
// out, so it outlives the parsed items.
const struct {
  const char *item;
  int function;
} kFunctions[] = {
    {"none", UT_FUNC_NONE},        {"profile", UT_FUNC_PROFILE},   {"performance", UT_FUNC_PROFILE},
    {"heapdump", UT_FUNC_PROFILE}, {"coverage", UT_FUNC_COVERAGE}, {"threads", UT_FUNC_THREADS},
};

constexpr int kPrefixLength = 4;  // "-vt_"
constexpr int kMaxEdits = 2;

int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Edits between a and b, any case, a swap of neighbours counting as one.
int editDistance(const char *a, int n, const char *b, int m) {
  // Three rows stand in for the full table: row i needs row i - 1 for single edits and row i - 2
  // for a swap. The row before is unset during the first pass, and the i > 1 test keeps it from
  // being read then.
  int rows[3][UT_NEAREST_NAME_MAX + 2];
  int *before = rows[0], *last = rows[1], *row = rows[2];
  for (int j = 0; j <= m; ++j)
    last[j] = j;
  for (int i = 1; i <= n; ++i) {
    row[0] = i;
    for (int j = 1; j <= m; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
      // A swap costs one edit: "-vt_quite" against "-vt_quiet" gives 1, where two changed
      // characters would give 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    int *oldest = before;
    before = last;
    last = row;
    row = oldest;
  }
  // The rotation has left the newest row in last; with n of 0 it is still the starting row, giving
  // m insertions.
  return last[m];
}

}  // namespace

extern "C" {

int UT_selectFunction(const char *const *options, int count, const char **itemOut) {
  int function = UT_FUNC_NONE;
  const char *chosen = nullptr;
  for (int i = 0; options != nullptr && i < count; ++i) {
    if (options[i] == nullptr || !UT_compareOption(options[i], "-vt_function"))
      continue;
    char **items = UT_parseOption(options[i], nullptr, nullptr);
    for (char **item = items; item != nullptr && *item != nullptr; ++item)
      for (const auto &f : kFunctions)
        if (UT_strcasecmp(*item, f.item) == 0) {
          // Later matches overwrite earlier ones, so "-vt_function=coverage,threads" selects
          // threads. A later "none" resets the function yet still sets chosen, which tells it
          // apart from no match at all.
          function = f.function;
          chosen = f.item;
        }
    UT_freeOptionItems(items);
  }
  if (itemOut != nullptr)
    *itemOut = chosen;
  return function;
}

const char *UT_programNameOption(const char *const *options, int count) {
  return UT_findLastOption(options, count, "-vt_programname") >= 0 ? "-vt_programname" : "-vt_program_name";
}

int UT_warnLevel(const char *const *options, int count, int level) {
  // If this last entry has no single item, the result is level; an earlier -vt_warn is not
  // consulted.
  const int i = UT_findLastOption(options, count, "-vt_warn");
  char *value = i < 0 ? nullptr : UT_getOptionValue(options[i]);
  if (value == nullptr)
    return level;
  const long n = std::strtol(value, nullptr, 10);
  std::free(value);
  // The bounds are applied while n is still a long, so a huge number, which strtol holds to the
  // limits of long, cannot wrap in the conversion to int.
  return n > 1000 ? 1000 : n < -1000 ? -1000 : static_cast<int>(n);
}

const UT_KnownOption *UT_knownOptions(int *countOut) {
  if (countOut != nullptr)
    *countOut = static_cast<int>(std::size(kKnown));
  return kKnown;
}

const UT_KnownOption *UT_findKnownOption(const char *option) {
  for (const UT_KnownOption &known : kKnown)
    if (UT_compareOption(option, known.name))
      return &known;
  return nullptr;
}

const UT_KnownOption *UT_nearestOption(const char *option, unsigned mask) {
  if (option == nullptr)
    return nullptr;
  char *name = nullptr;
  UT_freeOptionItems(UT_parseOption(option, &name, nullptr));
  if (name == nullptr)
    return nullptr;
  const int n = static_cast<int>(std::strlen(name));
  const UT_KnownOption *nearest = nullptr;
  // Starts one above the largest accepted distance, so the first entry within reach always
  // replaces it.
  int fewest = kMaxEdits + 1;
  if (n <= UT_NEAREST_NAME_MAX) {
    for (const UT_KnownOption &known : kKnown) {
      const int m = static_cast<int>(std::strlen(known.name));
      // Short names get less tolerance: -vt_vm has 2 characters after the prefix and allows 1
      // edit, -vt_quiet has 5 and allows 2. Otherwise a short name would match almost anything of
      // its length.
      const int reach = std::min(kMaxEdits, (m - kPrefixLength) / 2);
      // Names differing in length by more than the reach are out of it.
      if ((known.owners & mask) == 0 || std::abs(n - m) > reach)
        continue;
      const int edits = editDistance(name, n, known.name, m);
      // The strict comparison with fewest keeps the earlier entry on a tie, so table order affects
      // the result.
      if (edits <= reach && edits < fewest) {
        nearest = &known;
        fewest = edits;
      }
    }
  }
  std::free(name);
  return nearest;
}
}
