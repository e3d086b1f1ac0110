// The threads snapshot's three sections made of arbitrary bytes (as
// FuzzSections cuts them: "SymbolTable", "Threads", "Findings"), read with
// the layout's bounded reader. Checked: a reading is accepted or refused naming one section;
// what is accepted, written again and read back, is what was read (frames
// by their names).
#include <string>

#include "fuzz_check.h"
#include "fuzz_sections.h"
#include "threads_layout.h"

namespace {

// Compares hash and class only. The synchronizer flag is not looked at here, so a caller that
// cares about it compares it separately, as sameView does for waiting_for.
bool sameLock(const LockRef &a, const LockRef &b) { return a.hash == b.hash && a.cls == b.cls; }

// The sizes of both lists are compared before any element, which lets the loops below index b with
// a's positions. Order counts as well as content.
bool sameView(const ThreadView &a, const ThreadView &b) {
  if (a.id != b.id || a.name != b.name || a.state != b.state || a.daemon != b.daemon || a.system != b.system ||
      a.waits != b.waits || a.owner != b.owner || a.frames.size() != b.frames.size() ||
      a.synchronizers.size() != b.synchronizers.size())
    return false;
  for (size_t i = 0; i < a.synchronizers.size(); ++i)
    if (!sameLock(a.synchronizers[i], b.synchronizers[i]))
      return false;
  // Both views have the same waits by now, so testing a's is enough. When neither waits, a
  // difference in waiting_for is ignored.
  if (a.waits && (!sameLock(a.waiting_for, b.waiting_for) || a.waiting_for.synchronizer != b.waiting_for.synchronizer))
    return false;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const StackFrame &f = a.frames[i], &g = b.frames[i];
    if (f.cls != g.cls || f.method != g.method || f.line != g.line || f.locked.size() != g.locked.size())
      return false;
    for (size_t l = 0; l < f.locked.size(); ++l)
      if (!sameLock(f.locked[l], g.locked[l]))
        return false;
  }
  return true;
}

// Entries are matched by position: a finding whose threads have ids 1, 2 and come back as 2, 1 is
// a difference, since sameView compares the ids first.
bool same(const ThreadsAnalysis &a, const ThreadsAnalysis &b) {
  if (a.threads.size() != b.threads.size() || a.findings.size() != b.findings.size())
    return false;
  for (size_t i = 0; i < a.threads.size(); ++i) {
    const ThreadListEntry &t = a.threads[i], &u = b.threads[i];
    if (t.id != u.id || t.name != u.name || t.state != u.state || t.daemon != u.daemon || t.system != u.system ||
        t.start_ms != u.start_ms || t.end_ms != u.end_ms || t.cpu_ns != u.cpu_ns)
      return false;
  }
  for (size_t i = 0; i < a.findings.size(); ++i) {
    const Finding &f = a.findings[i], &g = b.findings[i];
    if (f.kind != g.kind || f.when_ms != g.when_ms || f.seconds != g.seconds || f.place != g.place ||
        f.threads.size() != g.threads.size())
      return false;
    for (size_t t = 0; t < f.threads.size(); ++t)
      if (!sameView(f.threads[t], g.threads[t]))
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSections in(data, size);
  if (!in.ok)
    return 0;
  const SectionBytes *parts = in.parts;

  ThreadsReading reading;
  std::string problem;
  const bool ok = readThreadsSections(parts[0], parts[1], parts[2], reading, problem);
  // A refusal must leave exactly one of these three texts in problem; after an accepted reading
  // problem is not examined.
  FUZZ_CHECK(ok || problem == "damaged SymbolTable section" || problem == "damaged Threads section" ||
             problem == "damaged Findings section");
  if (!ok)
    return 0;

  // A text of the longest length reads, but is written one byte shorter.
  if (size > 65534)
    return 0;
  ThreadsSections again;
  // A writer that declines ends the run without a failure; only what it does write is held to the
  // round trip.
  if (!buildThreadsSections(reading.analysis, reading.symbols.run, reading.symbols.times, again))
    return 0;
  // These point into the buffers of again, which must stay alive and unchanged during the second
  // reading. The order is that of parts.
  SectionBytes back[3] = {{again.symbols.data(), again.symbols.size(), 0},
                          {again.threads.data(), again.threads.size(), 0},
                          {again.findings.data(), again.findings.size(), 0}};
  ThreadsReading second;
  // Unlike the first reading, a refusal here is a failure, because the bytes come from the writer.
  FUZZ_CHECK(readThreadsSections(back[0], back[1], back[2], second, problem));
  FUZZ_CHECK(same(reading.analysis, second.analysis));
  return 0;
}
