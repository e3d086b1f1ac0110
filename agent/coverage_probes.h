/* Line probes written into a class file as the VM loads it: before the
   first instruction of each line table entry of the methods asked for, a
   call that marks the probe's slot in the hit table of the agent's helper
   class (ldc_w of the probe's number, invokestatic HELPER.hit(I)V). The
   code stays equivalent: branch targets, exception ranges and handlers,
   line and local variable tables and stack map frames follow the moved
   instructions, and a jump to an instrumented instruction runs its probe
   first. Plain code over the class file's bytes, bounded by their size. */
#ifndef VT_AGENT_COVERAGE_PROBES_H
#define VT_AGENT_COVERAGE_PROBES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/* A straight run of a method's rewritten code, entered only at its start
   and left only at its end or by an exception. In a method given few
   probes, the probe near a run's end marks all of the run's lines, and a
   frame of the method that an exception finds inside a run marks the
   lines the run had begun. */
struct ProbeRun {
  uint32_t begin = 0, end = 0;   // [begin, end) of the rewritten code
  uint32_t line = 0;             // its line entries: lines[line, line + starts.size())
  std::vector<uint32_t> starts;  // where each of them begins in the rewritten code
  int32_t probe = -1;            // its probe's slot past the lines, or -1 for none
  int32_t after = -1;            // the run that has ended whenever this one begins, or -1
};

/* A method given probes. Slot first + i stands for line lines[i]; with
   runs, the slots past the lines are the runs' probes. */
struct ProbedMethod {
  std::string name;            // "parse"
  std::string signature;       // "(Ljava/lang/String;)I"
  uint32_t first = 0;          // number of its first slot
  std::vector<int32_t> lines;  // line of each line table entry, in code order
  uint32_t slots = 0;          // slots taken: the lines and the runs' probes
  std::vector<ProbeRun> runs;  // empty: a probe for each line
};

/* The line entries (indices into m.lines) that have run when run r of m
   has reached offset at of the rewritten code: its own begun there, and
   all of the runs that must have ended before it began. Appended to out. */
void linesBegun(const ProbedMethod &m, size_t r, uint32_t at, std::vector<uint32_t> &out);

/* The run of m holding offset at of its rewritten code, or -1. */
int32_t runAt(const ProbedMethod &m, uint32_t at);

struct ProbedClass {
  std::string name;    // "com.acme.Parser$Token"
  std::string source;  // SourceFile attribute, "" when absent
  std::vector<ProbedMethod> methods;
  std::vector<uint8_t> bytes;  // the class file with its probes
  uint32_t probes = 0;         // slots given out, numbered from first on
};

/* The longest code HotSpot compiles: it leaves longer methods to its
   interpreter. */
constexpr size_t kHugeMethod = 8000;

/* Gives probes to the methods of the class file data[0..size) for which
   wanted(method name) is true and that have code and a line table,
   numbering their slots from first; helper is the internal name of the
   class whose static hit(I)V the probes call ("vtagent/CoverageHits").
   Probes go before each line; a method of a class that the VM would still
   compile (at most kHugeMethod bytes of code) but that a probe per line
   would take past that is given few probes instead, one near the end of
   each straight run that holds lines, each a call of a method of its own
   added to the class ("vt-probe-<n>()V"). Returns true with out filled (no
   method wanted: out.probes 0 and the bytes unchanged); false and a
   one-line reason for a class file it cannot read or a method that would
   not fit the limits of the format after the probes go in, or when more
   than limit slots would be needed. */
bool addLineProbes(const uint8_t *data, size_t size, const std::function<bool(const std::string &)> &wanted,
                   uint32_t first, uint32_t limit, const char *helper, ProbedClass &out, std::string &problem);

/* The class name a class file gives itself ("com.acme.Parser"), or "" when
   the bytes are not a class file. */
std::string classFileName(const uint8_t *data, size_t size);

#endif
