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

/* The Code attribute code_attr of a method with a probe before each line
   table entry (name and length included) in out, probe k loading pool
   entry ints + k and calling pool entry hit; the probes' lines in lines.
   False when the method cannot take them. */
bool rewriteCode(const Attribute &code_attr, const Pool &pool, uint16_t ints, uint16_t hit, std::vector<int32_t> &lines,
                 Out &out);

}  // namespace vtprobes

#endif
