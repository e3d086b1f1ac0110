/* The pieces of a class file the line probes and the lock-order hooks
   work on: its fields read within bounds and written back, the constant
   pool's texts and entries added after them, attributes, and the
   rewriting of one method's code with code put in before chosen
   instructions (branch targets, exception ranges and handlers, line and
   local variable tables and stack map frames follow the moved
   instructions). Internal to agent/coverage_probes*.cpp and
   agent/threads_lock_hooks.cpp. */
#ifndef VT_AGENT_COVERAGE_PROBES_CODE_H
#define VT_AGENT_COVERAGE_PROBES_CODE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

/* Reads the constant pool at in (its count first) into pool. False when
   it is damaged: a long or double in its last slot would reach past it,
   where entries added later begin. */
bool readPool(In &in, const uint8_t *data, Pool &pool);

struct MethodInfo {
  size_t begin = 0, end = 0;  // the whole method_info in the class file
  uint16_t access = 0, name = 0, descriptor = 0;
  std::vector<Attribute> attrs;
  const Attribute *code = nullptr;  // its Code attribute, null for none
};

/* A class file read where it lies: its bytes must outlive it. */
struct ClassFile {
  const uint8_t *data = nullptr;
  size_t size = 0;
  uint16_t major = 0;       // class file version
  uint16_t access = 0;      // the class's access flags
  uint16_t this_class = 0;  // pool entry of the class itself
  std::string name;         // "com.acme.Parser$Token"
  std::string source;       // SourceFile attribute, "" when absent
  Pool pool;
  size_t pool_end = 0, methods_at = 0, class_attrs_at = 0;
  std::vector<MethodInfo> methods;
};

/* Reads a class file. Returns false and a one-line reason when it is not
   one or is damaged (method names past the pool too: they would come to
   name entries added later). */
bool readClassFile(const uint8_t *data, size_t size, ClassFile &out, std::string &problem);

/* Entries added after the pool's last one, each given its number. */
class PoolAdditions {
public:
  explicit PoolAdditions(uint32_t count) : next_(count) {}
  uint16_t utf8(const std::string &text);
  /* A Methodref to a method of that class ("vtagent/LockOrder"). */
  uint16_t methodRef(const std::string &internal_class, const std::string &name, const std::string &descriptor);
  /* The pool's new entry count; ok() false once it passes what a pool holds. */
  uint32_t count() const { return next_; }
  bool ok() const { return next_ <= 65535; }
  const std::vector<uint8_t> &bytes() const { return out_.b; }

private:
  uint16_t take() { return static_cast<uint16_t>(next_++); }
  uint32_t next_;
  Out out_;
};

/* Appends the method_info of m with its Code attribute replaced by
   new_code (its whole attribute). */
void writeMethod(Out &out, const MethodInfo &m, const Out &new_code);

/* The class file with the pool additions after its entries and methods
   (count included) in place of its own. */
std::vector<uint8_t> assembleClass(const ClassFile &cf, const PoolAdditions &added, const Out &methods);

/* Code to put in before the instruction at its place. A jump to that
   instruction runs it first, unless skipped_by_jumps (a prologue that runs
   once as the method begins). */
struct CodeInsert {
  std::vector<uint8_t> code;
  bool skipped_by_jumps = false;
};

/* A method's code as the planner of its inserts sees it. */
struct MethodCode {
  const uint8_t *code;
  size_t len;
  const std::vector<size_t> &order;     // offset of each instruction, ascending
  const std::vector<Attribute> &attrs;  // of the Code attribute
  bool isStart(size_t pc) const;
};

/* Chooses the inserts of a method (by offset). Returns false when the
   method is to be left as it is. */
using InsertPlanner = std::function<bool(const MethodCode &, std::map<size_t, CodeInsert> &)>;

/* The Code attribute code_attr (name and length included) with the
   planner's inserts in out; max_stack grows by extra_stack. False when it
   does not read as code, the planner chose nothing, or the new code would
   not fit the format. */
bool insertCode(const Attribute &code_attr, const Pool &pool, const InsertPlanner &plan, unsigned extra_stack,
                Out &out);

/* Instruction bytes: the three-byte form of an opcode with a pool index. */
inline void putIndexed(std::vector<uint8_t> &code, uint8_t op, uint16_t index) {
  code.push_back(op);
  code.push_back(static_cast<uint8_t>(index >> 8));
  code.push_back(static_cast<uint8_t>(index));
}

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
