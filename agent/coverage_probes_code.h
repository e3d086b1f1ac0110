/* The pieces of a class file the line probes work on: its fields read
   within bounds and written back, the constant pool's texts, attributes,
   and the rewriting of one method's code with its probes. Internal to
   agent/coverage_probes*.cpp. */
#ifndef VT_AGENT_COVERAGE_PROBES_CODE_H
#define VT_AGENT_COVERAGE_PROBES_CODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coverage_probes.h"

namespace vtprobes {

// Big-endian fields of the class file, never read past its end: once a
// field does not fit, reads give 0 and ok() is false.
class In {
public:
  In(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t pos() const { return at_; }
  uint8_t u1() { return room(1) ? p_[at_++] : 0; }
  uint16_t u2() {
    if (!room(2))
      return 0;
    uint16_t v = static_cast<uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
    at_ += 2;
    return v;
  }
  uint32_t u4() {
    uint32_t hi = u2();
    return hi << 16 | u2();
  }
  const uint8_t *take(size_t n) {
    if (!room(n))
      return nullptr;
    const uint8_t *q = p_ + at_;
    at_ += n;
    return q;
  }

private:
  bool room(size_t n) {
    if (!ok_ || n_ - at_ < n)
      ok_ = false;
    return ok_;
  }
  const uint8_t *p_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Out {
  std::vector<uint8_t> b;
  void u1(unsigned v) { b.push_back(static_cast<uint8_t>(v)); }
  void u2(unsigned v) {
    u1(v >> 8);
    u1(v);
  }
  void u4(uint32_t v) {
    u2(v >> 16);
    u2(v & 0xFFFF);
  }
  void raw(const uint8_t *p, size_t n) { b.insert(b.end(), p, p + n); }
  void put4(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
};

// The constant pool's entries where the class file holds them.
struct Pool {
  std::vector<uint8_t> tags;
  std::vector<size_t> at;  // offset of each entry's body
  const uint8_t *data = nullptr;

  std::string utf8(uint16_t i) const {
    if (i == 0 || i >= tags.size() || tags[i] != 1)
      return "";
    size_t len = static_cast<size_t>(data[at[i]] << 8 | data[at[i] + 1]);
    return std::string(reinterpret_cast<const char *>(data + at[i] + 2), len);
  }
  std::string className(uint16_t i) const {
    if (i == 0 || i >= tags.size() || tags[i] != 7)
      return "";
    return utf8(static_cast<uint16_t>(data[at[i]] << 8 | data[at[i] + 1]));
  }
};

struct Attribute {
  uint16_t name = 0;
  const uint8_t *data = nullptr;
  uint32_t size = 0;
};

/* The attributes at in: a count, then each with its name and length. */
std::vector<Attribute> readAttributes(In &in);

/* Length of the instruction at pc of code[0..len), 0 when it is not a
   valid one or runs past the code. */
size_t insnLength(const uint8_t *code, size_t len, size_t pc);

/* Where the probes of one method point in the constant pool. */
struct ProbeRefs {
  bool few = false;   // false: a probe per line, loading the Integer at base + k and calling hit
  uint16_t hit = 0;   // the helper's hit(I)V
  uint32_t base = 0;  // few: probe k calls the Methodref at base + 4k + 2
};

struct RewrittenCode {
  Out attr;                    // the Code attribute, name and length included
  size_t length = 0;           // of its code
  std::vector<int32_t> lines;  // line of each line table entry, in code order
  std::vector<ProbeRun> runs;  // with few probes: the straight runs holding lines or needed to tell them
  uint32_t probes = 0;         // calls placed
};

/* The Code attribute code_attr of a method with its probes, per refs, in
   out. False when the method cannot take them (in the few form also when
   the code has subroutines or nowhere to put them). */
bool rewriteCode(const Attribute &code_attr, const Pool &pool, const ProbeRefs &refs, RewrittenCode &out);

/* A straight run of code in the original offsets, as planRuns finds it. */
struct RunPlan {
  size_t begin = 0, end = 0;     // [begin, end)
  size_t last = 0;               // its last instruction
  uint32_t line = 0, count = 0;  // its line entries: index of the first, how many
  bool probe = false;            // a probe goes before its last instruction
  int32_t after = -1;            // the run that has ended whenever this one begins
};

/* The straight runs of code[0..len), whose instructions begin at order
   (ascending): the code splits where a jump, a switch, a handler or the
   method's start enters it and after every jump, switch, return and throw.
   line_pcs: the line entries' offsets, ascending; handlers: the handlers'
   offsets. Only runs that hold lines or that tell of a run before them are
   kept, and a probe goes where no later run can tell that the run ended:
   not where every run that follows it has it as its only way in (it has
   ended once they begin), nor where it ends in a throw (an exception event
   finds the frame there). False when the code has subroutines (jsr, ret). */
bool planRuns(const uint8_t *code, size_t len, const std::vector<size_t> &order, const std::vector<size_t> &line_pcs,
              const std::vector<size_t> &handlers, std::vector<RunPlan> &runs);

}  // namespace vtprobes

#endif
