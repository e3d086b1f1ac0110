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

/* A method given probes: probe first + i marks line lines[i] as run. */
struct ProbedMethod {
  std::string name;            // "parse"
  std::string signature;       // "(Ljava/lang/String;)I"
  uint32_t first = 0;          // number of its first probe
  std::vector<int32_t> lines;  // line of each probe, in code order
};

struct ProbedClass {
  std::string name;    // "com.acme.Parser$Token"
  std::string source;  // SourceFile attribute, "" when absent
  std::vector<ProbedMethod> methods;
  std::vector<uint8_t> bytes;  // the class file with its probes
  uint32_t probes = 0;         // probes given out, numbered from first on
};

/* Gives probes to the methods of the class file data[0..size) for which
   wanted(method name) is true and that have code and a line table,
   numbering them from first; helper is the internal name of the class
   whose static hit(I)V the probes call ("vtagent/CoverageHits"). Returns
   true with out filled (no method wanted: out.probes 0 and the bytes
   unchanged); false and a one-line reason for a class file it cannot read
   or a method that would not fit the limits of the format after the
   probes go in, or when more than limit probes would be needed. */
bool addLineProbes(const uint8_t *data, size_t size, const std::function<bool(const std::string &)> &wanted,
                   uint32_t first, uint32_t limit, const char *helper, ProbedClass &out, std::string &problem);

/* The class name a class file gives itself ("com.acme.Parser"), or "" when
   the bytes are not a class file. */
std::string classFileName(const uint8_t *data, size_t size);

#endif
