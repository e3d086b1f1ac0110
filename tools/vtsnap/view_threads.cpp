/*
 * Prints a threads snapshot as text: the run and its sections, a table of threads, then the
 * findings numbered from 1. printThreadsSnapshot decodes the file in full before it hands the
 * result to printThreadsReading, so a damaged section gives a reason instead of half a report.
 * Times are held as absolute milliseconds and shown relative to the VM start kept in the symbol
 * table.
 */
#include "view_threads.h"

#include <cinttypes>
#include <cstdio>

#include "view_common.h"

namespace {

// Seconds since the VM started, as "12.345", or "-" for no time.
std::string sinceStart(int64_t ms, int64_t vm_start_ms) {
  // Zero or less marks a time that was not recorded. With a start of 1000000, 1012345 gives
  // "12.345", and 999500, before the start, gives "-0.500".
  if (ms <= 0)
    return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms - vm_start_ms) / 1000.0);
  return text;
}

const char *kindName(FindingKind kind) {
  switch (kind) {
  case FindingKind::Deadlock:
    return "deadlock";
  case FindingKind::Stall:
    return "stall";
  case FindingKind::HoldWhileWaiting:
    return "wait while holding a lock";
  case FindingKind::LockOrder:
    return "lock order";
  }
  // Reached only by a kind outside those listed above.
  return "?";
}

}  // namespace

void printThreadsReading(const char *path, const ThreadsReading &reading,
                         const std::vector<SnapshotSection> &sections) {
  const SymbolTable &s = reading.symbols;
  const ThreadsAnalysis &a = reading.analysis;
  const int64_t start = s.times.vmStartTime;
  printRun(path, s);
  printSections(sections);

  std::printf("Threads (%zu), times in seconds since the VM started\n", a.threads.size());
  std::printf("%8s  %-33s %9s %9s %10s  %s\n", "Id", "State", "Started", "Ended", "CPU ms", "Name");
  for (const ThreadListEntry &t : a.threads) {
    // A negative time leaves the dash, while 0 is a real figure and prints "0.0"; 2500000 ns
    // prints "2.5".
    char cpu[32] = "-";
    if (t.cpu_ns >= 0)
      std::snprintf(cpu, sizeof cpu, "%.1f", static_cast<double>(t.cpu_ns) / 1e6);
    // The strings from sinceStart are temporaries that live until the call ends, so their pointers
    // are valid here but must not be kept. The name comes last, unpadded, so a long one shifts no
    // column.
    std::printf("%8" PRId64 "  %-33s %9s %9s %10s  %s%s%s\n", t.id, threadStateText(t.state),
                sinceStart(t.start_ms, start).c_str(), sinceStart(t.end_ms, start).c_str(), cpu, t.name.c_str(),
                t.daemon ? " (daemon)" : "", t.system ? " (VM)" : "");
  }

  std::printf("\nFindings (%zu)\n", a.findings.size());
  for (size_t i = 0; i < a.findings.size(); ++i) {
    const Finding &f = a.findings[i];
    std::printf("\n[%zu] %s, found at %s s\n%s", i + 1, kindName(f.kind), sinceStart(f.when_ms, start).c_str(),
                formatFinding(f).c_str());
  }
}

bool printThreadsSnapshot(const char *path, const SnapshotReading &file, std::string &problem) {
  ThreadsReading reading;
  if (!readThreadsSnapshot(file, reading, problem))
    return false;
  printThreadsReading(path, reading, file.sections());
  return true;
}
