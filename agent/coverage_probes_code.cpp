/*
 * Reads class files into their parts and writes method code anew with extra instructions in it.
 * Attributes and code stay pointers into the caller's bytes, which must outlive the parsed
 * structures. For one method the order is fixed: scan finds the instructions, inserts are
 * registered by old offset, layout gives each instruction its new offset, and only then can
 * branches, handlers, tables and stack map frames be translated and written. rewriteCode places
 * line probes this way and insertCode places whatever its planner asks for; both give up with
 * false when the result would not fit the format.
 */
#include "coverage_probes_code.h"

#include <algorithm>
#include <map>

namespace vtprobes {

// Stops at the first attribute that runs past the input; callers learn of it from in.ok(), not
// from the list, which then holds only the attributes before it.
std::vector<Attribute> readAttributes(In &in) {
  std::vector<Attribute> out;
  uint16_t n = in.u2();
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    Attribute a;
    a.name = in.u2();
    a.size = in.u4();
    a.data = in.take(a.size);
    if (a.data == nullptr)
      break;
    out.push_back(a);
  }
  return out;
}

bool readPool(In &in, const uint8_t *data, Pool &pool) {
  uint16_t count = in.u2();
  pool.data = data;
  // Both vectors are indexed as the pool is, so entry 0 and the second slot of a long or double
  // keep tag 0. at[i] is the position just after the tag, where the entry's contents begin.
  pool.tags.assign(count, 0);
  pool.at.assign(count, 0);
  for (uint32_t i = 1; i < count && in.ok(); ++i) {
    uint8_t tag = in.u1();
    pool.tags[i] = tag;
    pool.at[i] = in.pos();
    switch (tag) {
    case 1:
      in.take(in.u2());
      break;
    case 3:
    case 4:
    case 9:
    case 10:
    case 11:
    case 12:
    case 17:
    case 18:
      in.take(4);
      break;
    case 5:
    case 6:
      // Takes two slots; one in the last slot would reach past the pool,
      // where the entries added for the probes begin.
      if (i + 1 >= count)
        return false;
      in.take(8);
      ++i;
      break;
    case 7:
    case 8:
    case 16:
    case 19:
    case 20:
      in.take(2);
      break;
    case 15:
      in.take(3);
      break;
    default:
      return false;
    }
  }
  return in.ok() && count > 0;
}

namespace {

bool fail(std::string &problem, const char *why) {
  problem = why;
  return false;
}

}  // namespace

bool readClassFile(const uint8_t *data, size_t size, ClassFile &out, std::string &problem) {
  In in(data, size);
  out.data = data;
  out.size = size;
  if (in.u4() != 0xCAFEBABE)
    return fail(problem, "not a class file");
  in.u2();
  out.major = in.u2();
  if (!readPool(in, data, out.pool))
    return fail(problem, "damaged constant pool");
  out.pool_end = in.pos();
  out.access = in.u2();
  out.this_class = in.u2();
  out.name = out.pool.className(out.this_class);
  for (char &c : out.name)
    if (c == '/')
      c = '.';
  in.u2();
  in.take(static_cast<size_t>(in.u2()) * 2);
  uint16_t fields = in.u2();
  for (uint32_t i = 0; i < fields && in.ok(); ++i) {
    in.take(6);
    readAttributes(in);
  }
  // The position of the method count itself, not of the first method, so that a writer can copy
  // everything before it and put a new count there.
  out.methods_at = in.pos();
  uint16_t count = in.u2();
  // Sized once, before any method is read, since each m.code points into its own m.attrs. Copying
  // a MethodInfo would leave the copy's code pointing into the original, and adding to attrs could
  // leave it dangling.
  out.methods.assign(count, MethodInfo());
  for (MethodInfo &m : out.methods) {
    m.begin = in.pos();
    m.access = in.u2();
    m.name = in.u2();
    m.descriptor = in.u2();
    m.attrs = readAttributes(in);
    m.end = in.pos();
    // Names that lie past the pool would come to name the entries added
    // after it.
    if (out.pool.utf8(m.name).empty() || out.pool.utf8(m.descriptor).empty())
      return fail(problem, "damaged class file");
    for (const Attribute &a : m.attrs)
      if (out.pool.utf8(a.name) == "Code")
        m.code = &a;
  }
  out.class_attrs_at = in.pos();
  for (const Attribute &a : readAttributes(in))
    if (out.pool.utf8(a.name) == "SourceFile" && a.size == 2)
      out.source = out.pool.utf8(static_cast<uint16_t>(a.data[0] << 8 | a.data[1]));
  // Bytes left over after the last attribute are refused as well as missing ones, so the pieces
  // copied later account for the whole file.
  if (!in.ok() || in.pos() != size || out.name.empty())
    return fail(problem, "damaged class file");
  return true;
}

uint16_t PoolAdditions::utf8(const std::string &text) {
  out_.u1(1);
  out_.u2(static_cast<unsigned>(text.size()));
  out_.raw(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  return take();
}

// Adds six entries at each call and does not look for equal ones already there. Each entry written
// is followed by one take(), whose result is its index; a write without it would shift the indices
// of all later entries.
uint16_t PoolAdditions::methodRef(const std::string &internal_class, const std::string &name,
                                  const std::string &descriptor) {
  uint16_t cls_name = utf8(internal_class);
  out_.u1(7);
  out_.u2(cls_name);
  uint16_t cls = take();
  uint16_t n = utf8(name), d = utf8(descriptor);
  out_.u1(12);
  out_.u2(n);
  out_.u2(d);
  uint16_t nat = take();
  out_.u1(10);
  out_.u2(cls);
  out_.u2(nat);
  return take();
}

void writeMethod(Out &out, const MethodInfo &m, const Out &new_code) {
  out.u2(m.access);
  out.u2(m.name);
  out.u2(m.descriptor);
  out.u2(static_cast<unsigned>(m.attrs.size()));
  for (const Attribute &a : m.attrs) {
    // The Code attribute is known by its address, so m.attrs must be the very list m.code points
    // into. new_code holds the whole attribute, with its name and length, as writeCode leaves it.
    if (&a == m.code) {
      out.raw(new_code.b.data(), new_code.b.size());
    } else {
      out.u2(a.name);
      out.u4(a.size);
      out.raw(a.data, a.size);
    }
  }
}

// The eight bytes of magic and version stay, the old pool count at bytes 8 and 9 is replaced, and
// added entries follow the old ones, whose indices therefore hold. methods has to begin with the
// two-byte method count, because the copy before it ends at methods_at.
std::vector<uint8_t> assembleClass(const ClassFile &cf, const PoolAdditions &added, const Out &methods) {
  Out c;
  c.raw(cf.data, 8);
  c.u2(added.count());
  c.raw(cf.data + 10, cf.pool_end - 10);
  c.raw(added.bytes().data(), added.bytes().size());
  c.raw(cf.data + cf.pool_end, cf.methods_at - cf.pool_end);
  c.raw(methods.b.data(), methods.b.size());
  c.raw(cf.data + cf.class_attrs_at, cf.size - cf.class_attrs_at);
  return std::move(c.b);
}

bool MethodCode::isStart(size_t pc) const { return std::binary_search(order.begin(), order.end(), pc); }

namespace {

// Length of an instruction by its opcode; 0 for the switches and wide,
// whose length depends on what follows, and for opcodes that do not exist.
size_t baseLength(uint8_t op) {
  if (op <= 0x0f || (op >= 0x1a && op <= 0x35) || (op >= 0x3b && op <= 0x83) || (op >= 0x85 && op <= 0x98) ||
      (op >= 0xac && op <= 0xb1) || op == 0xbe || op == 0xbf || op == 0xc2 || op == 0xc3)
    return 1;
  if (op == 0x10 || op == 0x12 || (op >= 0x15 && op <= 0x19) || (op >= 0x36 && op <= 0x3a) || op == 0xa9 || op == 0xbc)
    return 2;
  if (op == 0x11 || op == 0x13 || op == 0x14 || op == 0x84 || (op >= 0x99 && op <= 0xa8) ||
      (op >= 0xb2 && op <= 0xb8) || op == 0xbb || op == 0xbd || op == 0xc0 || op == 0xc1 || op == 0xc6 || op == 0xc7)
    return 3;
  if (op == 0xc5)
    return 4;
  if (op == 0xb9 || op == 0xba || op == 0xc8 || op == 0xc9)
    return 5;
  return 0;
}

}  // namespace

// Switches are measured where they stand.
size_t insnLength(const uint8_t *code, size_t len, size_t pc) {
  uint8_t op = code[pc];
  size_t n = baseLength(op);
  if (op == 0xaa || op == 0xab) {
    // A switch's operands start at a multiple of 4 from the start of the code. At pc 5 the pad is
    // 2 and they start at 8; a tableswitch then has a head of 1 + 2 + 12 = 15 bytes, and low 1
    // with high 3 adds three offsets, 27 bytes in all.
    size_t pad = (4 - (pc + 1) % 4) % 4;
    size_t head = 1 + pad + (op == 0xaa ? 12 : 8);
    // Checked before any operand is read, as the code may end inside the head. The caller must
    // pass a pc below len, or the subtraction wraps.
    if (len - pc < head)
      return 0;
    const uint8_t *p = code + pc + 1 + pad + 4;
    auto s4 = [](const uint8_t *q) { return static_cast<int32_t>(q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3]); };
    // Taken in 64 bits, since high minus low can overflow an int. The limit below keeps the
    // multiplication small and refuses no valid code, which is at most 65535 bytes long.
    int64_t entries = op == 0xaa ? static_cast<int64_t>(s4(p + 4)) - s4(p) + 1 : s4(p);
    if (entries < 0 || entries > 65536)
      return 0;
    n = head + static_cast<size_t>(entries) * (op == 0xaa ? 4 : 8);
  } else if (op == 0xc4) {
    if (len - pc < 2)
      return 0;
    // The wide form of iinc carries a two-byte index and a two-byte constant; the others carry the
    // index alone.
    n = code[pc + 1] == 0x84 ? 6 : 4;
  }
  // 0 also stands for an instruction cut off by the end of the code, so a length other than 0
  // means that all its operand bytes can be read.
  return n != 0 && n <= len - pc ? n : 0;
}

namespace {

bool isBranch16(uint8_t op) { return (op >= 0x99 && op <= 0xa8) || op == 0xc6 || op == 0xc7; }

int32_t s4At(const uint8_t *q) { return static_cast<int32_t>(q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3]); }

// One method's code with its probes going in.
class CodeRewrite {
public:
  CodeRewrite(const uint8_t *code, size_t len) : code_(code), len_(len), start_(len + 1, 0), at_(len + 1, 0) {}

  // Finds the instructions; false when the code does not read as such.
  bool scan() {
    for (size_t pc = 0; pc < len_;) {
      size_t n = insnLength(code_, len_, pc);
      if (n == 0)
        return false;
      start_[pc] = 1;
      order_.push_back(pc);
      pc += n;
    }
    return !order_.empty();
  }
  bool isStart(size_t pc) const { return pc < len_ && start_[pc] != 0; }
  const std::vector<size_t> &order() const { return order_; }
  // Has to come before layout, which counts the inserted bytes. A second insert at the same pc
  // replaces the first.
  void insert(size_t pc, CodeInsert code) { inserts_[pc] = std::move(code); }
  size_t inserts() const { return inserts_.size(); }

  // New offsets: each probe before its instruction, switches padded anew.
  bool layout() {
    size_t pos = 0;
    for (size_t pc : order_) {
      auto insert = inserts_.find(pc);
      if (insert != inserts_.end())
        pos += insert->second.code.size();
      // Set after the insert is counted, so at_ names the instruction itself. With 6-byte inserts
      // at old offsets 0 and 4, at_[0] is 6 and at_[4] is 16, while the insert of the second
      // begins at 10.
      at_[pc] = static_cast<uint32_t>(pos);
      size_t n = insnLength(code_, len_, pc);
      uint8_t op = code_[pc];
      if (op == 0xaa || op == 0xab) {
        // The pad depends on where the switch now stands: moved from 5 to 11, it needs none
        // instead of 2 and the instruction becomes 2 bytes shorter. emit must arrive at the same
        // pad.
        size_t old_pad = (4 - (pc + 1) % 4) % 4, new_pad = (4 - (pos + 1) % 4) % 4;
        n = n - old_pad + new_pad;
      }
      pos += n;
    }
    new_len_ = pos;
    return new_len_ <= 65535;
  }
  size_t newLength() const { return new_len_; }

  // Where a jump to pc (or a range bound at pc) lands now: its probe first.
  bool entry(int64_t pc, uint32_t &out) const {
    // The end of the code is no instruction, yet exclusive range ends may name it. Callers that
    // need a real instruction check the result against newLength().
    if (pc == static_cast<int64_t>(len_)) {
      out = static_cast<uint32_t>(new_len_);
      return true;
    }
    if (pc < 0 || !isStart(static_cast<size_t>(pc)))
      return false;
    auto insert = inserts_.find(static_cast<size_t>(pc));
    out = at_[pc];
    if (insert != inserts_.end() && !insert->second.skipped_by_jumps)
      out -= static_cast<uint32_t>(insert->second.code.size());
    return true;
  }
  // The first byte that belongs to the instruction: its insert, if any,
  // whether or not jumps skip it (for the line and local variable tables).
  bool first(int64_t pc, uint32_t &out) const {
    if (!entry(pc, out))
      return false;
    auto insert = inserts_.find(static_cast<size_t>(pc));
    if (insert != inserts_.end() && insert->second.skipped_by_jumps)
      out -= static_cast<uint32_t>(insert->second.code.size());
    return true;
  }
  // The instruction itself (for the "new" an uninitialized value names).
  bool exact(int64_t pc, uint32_t &out) const {
    if (pc < 0 || !isStart(static_cast<size_t>(pc)))
      return false;
    out = at_[pc];
    return true;
  }

  // Writes the new code, each insert before its instruction.
  bool emit(Out &out) const {
    // out already holds the attribute's header, so switch padding and the final length check count
    // from here and not from the start of out.
    size_t base = out.b.size();
    for (size_t pc : order_) {
      auto insert = inserts_.find(pc);
      if (insert != inserts_.end())
        out.raw(insert->second.code.data(), insert->second.code.size());
      const uint8_t op = code_[pc];
      const size_t n = insnLength(code_, len_, pc);
      // Branch offsets count from the branch instruction, not from the insert before it. With the
      // inserts of 6 bytes at 0 and 4, a goto at 4 back to 0 changes from -4 to 0 - 16 = -16.
      const int64_t here = at_[pc];
      uint32_t target = 0;
      if (isBranch16(op)) {
        int16_t off = static_cast<int16_t>(code_[pc + 1] << 8 | code_[pc + 2]);
        if (!entry(static_cast<int64_t>(pc) + off, target))
          return false;
        int64_t moved = static_cast<int64_t>(target) - here;
        // A short branch is not widened to its four-byte form; one that no longer reaches its
        // target makes the whole rewrite fail.
        if (moved < INT16_MIN || moved > INT16_MAX)
          return false;
        out.u1(op);
        out.u2(static_cast<uint16_t>(static_cast<int16_t>(moved)));
      } else if (op == 0xc8 || op == 0xc9) {
        if (!entry(static_cast<int64_t>(pc) + s4At(code_ + pc + 1), target))
          return false;
        out.u1(op);
        out.u4(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(target) - here)));
      } else if (op == 0xaa || op == 0xab) {
        size_t old_pad = (4 - (pc + 1) % 4) % 4;
        out.u1(op);
        while ((out.b.size() - base) % 4 != 0)
          out.u1(0);
        // Here p stands at the default offset, 4 bytes before the p of insnLength, so low and high
        // are at p + 4 and p + 8. scan has already measured the switch, so these reads stay within
        // the code.
        const uint8_t *p = code_ + pc + 1 + old_pad;
        auto jump = [&](const uint8_t *q) {
          if (!entry(static_cast<int64_t>(pc) + s4At(q), target))
            return false;
          out.u4(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(target) - here)));
          return true;
        };
        if (!jump(p))
          return false;
        if (op == 0xaa) {
          out.raw(p + 4, 8);
          int64_t entries = static_cast<int64_t>(s4At(p + 8)) - s4At(p + 4) + 1;
          for (int64_t i = 0; i < entries; ++i)
            if (!jump(p + 12 + 4 * i))
              return false;
        } else {
          out.raw(p + 4, 4);
          int32_t pairs = s4At(p + 4);
          for (int32_t i = 0; i < pairs; ++i) {
            // Match values are copied in their order and only the offsets change, so the sorted
            // pairs a lookupswitch needs stay sorted.
            out.raw(p + 8 + 8 * i, 4);
            if (!jump(p + 12 + 8 * i))
              return false;
          }
        }
      } else {
        out.raw(code_ + pc, n);
      }
    }
    // The header's code length and every moved offset come from layout, so a difference here would
    // make them all wrong.
    return out.b.size() - base == new_len_;
  }

private:
  const uint8_t *code_;
  size_t len_;
  std::vector<uint8_t> start_;
  // Filled by layout and meaningful only at offsets where start_ is 1.
  std::vector<uint32_t> at_;
  std::vector<size_t> order_;
  std::map<size_t, CodeInsert> inserts_;
  size_t new_len_ = 0;
};

// One verification type of a stack map frame, its offsets moved.
bool copyType(In &in, Out &out, const CodeRewrite &code) {
  uint8_t tag = in.u1();
  out.u1(tag);
  // The pool index of an object type is copied as it is, because old entries keep their indices.
  // Tags 0 to 6 have no operand.
  if (tag == 7) {
    out.u2(in.u2());
  } else if (tag == 8) {
    uint32_t moved = 0;
    // An uninitialized value is named by the offset of its new instruction, so the offset of a
    // probe before it would not do.
    if (!code.exact(in.u2(), moved))
      return false;
    out.u2(moved);
  } else if (tag > 8) {
    return false;
  }
  return in.ok();
}

bool rewriteStackMap(const uint8_t *data, size_t size, const CodeRewrite &code, Out &out) {
  In in(data, size);
  uint16_t frames = in.u2();
  out.u2(frames);
  // Starting from -1 lets the first frame follow the same rule as the rest: offset = previous +
  // delta + 1. Frames at old offsets 4 and 9 have deltas 4 and 4; if they move to 10 and 27, the
  // new deltas are 10 and 27 - 10 - 1 = 16.
  int64_t prev_old = -1, prev_new = -1;
  for (uint32_t f = 0; f < frames && in.ok(); ++f) {
    uint8_t type = in.u1();
    uint32_t delta = 0;
    if (type <= 127)
      delta = type <= 63 ? type : type - 64u;
    else if (type >= 247)
      delta = in.u2();
    else
      return false;
    int64_t offset = prev_old + delta + 1;
    uint32_t moved = 0;
    // The frame goes where jumps now land, normally on the probe, which leaves the stack as it
    // found it, so the same frame holds for the instruction behind it.
    if (!code.entry(offset, moved) || moved >= code.newLength())
      return false;
    int64_t new_delta = static_cast<int64_t>(moved) - prev_new - 1;
    if (new_delta < 0 || new_delta > 65535)
      return false;
    prev_old = offset;
    prev_new = moved;
    // Every frame in its form with a two-byte delta.
    if (type <= 63 || type == 251) {
      // The one-byte forms hold deltas up to 63 only, which a moved frame can exceed.
      out.u1(251);
      out.u2(static_cast<unsigned>(new_delta));
    } else if (type <= 127 || type == 247) {
      out.u1(247);
      out.u2(static_cast<unsigned>(new_delta));
      if (!copyType(in, out, code))
        return false;
    } else if (type <= 250) {
      out.u1(type);
      out.u2(static_cast<unsigned>(new_delta));
    } else if (type <= 254) {
      out.u1(type);
      out.u2(static_cast<unsigned>(new_delta));
      // Types 252 to 254 append one to three locals, hence type - 251.
      for (int i = 0; i < type - 251; ++i)
        if (!copyType(in, out, code))
          return false;
    } else {
      out.u1(255);
      out.u2(static_cast<unsigned>(new_delta));
      // A full frame has two counted lists, the locals and then the stack.
      for (int part = 0; part < 2; ++part) {
        uint16_t n = in.u2();
        out.u2(n);
        for (uint32_t i = 0; i < n; ++i)
          if (!copyType(in, out, code))
            return false;
      }
    }
  }
  return in.ok() && in.pos() == size;
}

// The probes' places in a method's code: the first instruction of each
// line table entry, with its line.
std::map<size_t, int32_t> probePlaces(const std::vector<Attribute> &attrs, const Pool &pool, const CodeRewrite &code) {
  std::map<size_t, int32_t> places;
  for (const Attribute &a : attrs) {
    if (pool.utf8(a.name) != "LineNumberTable")
      continue;
    In in(a.data, a.size);
    uint16_t n = in.u2();
    for (uint32_t i = 0; i < n && in.ok(); ++i) {
      uint16_t pc = in.u2(), line = in.u2();
      // emplace keeps the first line given for an offset: after (0, 12), an entry (0, 15) changes
      // nothing. The map also puts the places in code order, which the numbering of slots follows.
      if (in.ok() && code.isStart(pc))
        places.emplace(pc, line);
    }
  }
  return places;
}

// A Code attribute's fields, read within its bounds.
struct CodeParts {
  uint16_t max_stack = 0, max_locals = 0;
  const uint8_t *bytes = nullptr;
  uint32_t len = 0;
  uint16_t handlers = 0;
  const uint8_t *table = nullptr;  // handlers * 8 bytes
  std::vector<Attribute> attrs;
};

// False when it does not read as one, or its operand stack cannot grow by
// extra_stack.
bool readCode(const Attribute &code_attr, unsigned extra_stack, CodeParts &out) {
  In in(code_attr.data, code_attr.size);
  out.max_stack = in.u2();
  out.max_locals = in.u2();
  out.len = in.u4();
  out.bytes = in.take(out.len);
  out.handlers = in.u2();
  out.table = in.take(static_cast<size_t>(out.handlers) * 8);
  out.attrs = readAttributes(in);
  return in.ok() && out.len != 0 && out.max_stack + extra_stack <= 65535 && in.pos() == code_attr.size;
}

// The Code attribute of the rewritten code in out: name and length, the
// stack and locals, the code, its handlers and the tables that name
// offsets, moved with it; others (type annotations) would name old offsets
// and are left out.
bool writeCode(const Attribute &code_attr, const Pool &pool, const CodeRewrite &code, unsigned max_stack,
               uint16_t max_locals, const uint8_t *table, uint16_t handlers, const std::vector<Attribute> &attrs,
               Out &out) {
  out.u2(code_attr.name);
  size_t length_at = out.b.size();
  out.u4(0);
  out.u2(max_stack);
  out.u2(max_locals);
  out.u4(static_cast<uint32_t>(code.newLength()));
  if (!code.emit(out))
    return false;
  out.u2(handlers);
  In t(table, static_cast<size_t>(handlers) * 8);
  for (uint32_t h = 0; h < handlers; ++h) {
    uint32_t start = 0, end = 0, handler = 0;
    // The three reads must stay in this order, as each advances t. A handler's entry includes its
    // probe, so a caught exception marks the handler's line; a range's end may be the end of the
    // code, a handler may not.
    if (!code.entry(t.u2(), start) || !code.entry(t.u2(), end) || !code.entry(t.u2(), handler) ||
        handler >= code.newLength())
      return false;
    out.u2(start);
    out.u2(end);
    out.u2(handler);
    out.u2(t.u2());
  }
  // The tables that name offsets follow them; others (type annotations)
  // would name old offsets and are left out.
  std::vector<Out> kept;
  for (const Attribute &a : attrs) {
    const std::string name = pool.utf8(a.name);
    Out body;
    In at(a.data, a.size);
    if (name == "LineNumberTable") {
      uint16_t n = at.u2();
      body.u2(n);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t pc = 0;
        if (!code.first(at.u2(), pc))
          return false;
        body.u2(pc);
        body.u2(at.u2());
      }
    } else if (name == "LocalVariableTable" || name == "LocalVariableTypeTable") {
      uint16_t n = at.u2();
      body.u2(n);
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t s = at.u2(), l = at.u2();
        uint32_t from = 0, to = 0;
        // The end is translated as an offset of its own, since a length cannot be moved directly.
        // A variable live over [0, 4) with 6-byte inserts at 0 and 4 gets [0, 10), which takes in
        // its own insert and stops before the next.
        if (!code.first(s, from) || !code.entry(static_cast<int64_t>(s) + l, to) || to < from)
          return false;
        body.u2(from);
        body.u2(to - from);
        body.u2(at.u2());
        body.u2(at.u2());
        body.u2(at.u2());
      }
    } else if (name == "StackMapTable") {
      if (!rewriteStackMap(a.data, a.size, code, body))
        return false;
    } else {
      continue;
    }
    // rewriteStackMap reads through an In of its own and checks its own end, so at stays unused
    // for that table.
    if (!at.ok() || (name != "StackMapTable" && at.pos() != a.size))
      return false;
    Out whole;
    whole.u2(a.name);
    whole.u4(static_cast<uint32_t>(body.b.size()));
    whole.raw(body.b.data(), body.b.size());
    kept.push_back(std::move(whole));
  }
  out.u2(static_cast<unsigned>(kept.size()));
  for (const Out &k : kept)
    out.raw(k.b.data(), k.b.size());
  // The length leaves out the name and its own four bytes, and is known only now that the kept
  // tables are written.
  out.put4(length_at, static_cast<uint32_t>(out.b.size() - length_at - 4));
  return true;
}

}  // namespace

bool rewriteCode(const Attribute &code_attr, const Pool &pool, const ProbeRefs &refs, RewrittenCode &result) {
  CodeParts c;
  // One more stack slot for the int that ldc_w pushes. A method given few probes asks for it too,
  // though its calls push nothing in its own frame.
  if (!readCode(code_attr, 1, c))
    return false;
  CodeRewrite code(c.bytes, c.len);
  if (!code.scan())
    return false;
  std::map<size_t, int32_t> places = probePlaces(c.attrs, pool, code);
  std::vector<size_t> line_pcs;
  // addLineProbes tells failures apart by result.lines: left empty, the method is copied
  // unchanged; filled and followed by a failure, the whole class is refused. The lines must
  // therefore be stored before any step that can fail for want of room.
  for (const auto &[pc, line] : places) {
    line_pcs.push_back(pc);
    result.lines.push_back(line);
  }
  if (places.empty())
    return false;
  std::vector<RunPlan> plan;
  std::vector<size_t> probe_pcs;
  if (refs.few) {
    std::vector<size_t> handler_pcs;
    In t(c.table, static_cast<size_t>(c.handlers) * 8);
    for (uint32_t h = 0; h < c.handlers; ++h) {
      t.u2();
      t.u2();
      handler_pcs.push_back(t.u2());
      t.u2();
    }
    if (!planRuns(c.bytes, c.len, code.order(), line_pcs, handler_pcs, plan))
      return false;
    // A run's probe goes before its last instruction, since code placed after a jump or return
    // would not be reached.
    for (const RunPlan &r : plan)
      if (r.probe)
        probe_pcs.push_back(r.last);
    std::sort(probe_pcs.begin(), probe_pcs.end());
  } else {
    probe_pcs = line_pcs;
  }
  // Probe k, in code order: a call of its own method (few), or ldc_w of
  // its Integer and a call of hit.
  uint32_t k = 0;
  for (size_t pc : probe_pcs) {
    CodeInsert probe;
    if (refs.few) {
      // addProbeMethod adds four entries for each probe, the third being the method reference:
      // with base 50, probe 2 has entries 58 to 61 and calls 60. An index too large would wrap in
      // the cast, but addLineProbes refuses the class once its pool passes 65535.
      putIndexed(probe.code, 0xb8, static_cast<uint16_t>(refs.base + 4 * k + 2));
    } else {
      putIndexed(probe.code, 0x13, static_cast<uint16_t>(refs.base + k));
      putIndexed(probe.code, 0xb8, refs.hit);
    }
    ++k;
    code.insert(pc, std::move(probe));
  }
  result.probes = static_cast<uint32_t>(code.inserts());
  if (!code.layout())
    return false;
  result.length = code.newLength();
  int32_t probe = 0;
  for (const RunPlan &r : plan) {
    ProbeRun run;
    if (!code.entry(static_cast<int64_t>(r.begin), run.begin) || !code.entry(static_cast<int64_t>(r.end), run.end))
      return false;
    run.line = r.line;
    for (uint32_t i = r.line; i < r.line + r.count; ++i) {
      uint32_t at = 0;
      // Cannot fail, as line_pcs holds only offsets that probePlaces found to start an
      // instruction.
      code.entry(static_cast<int64_t>(line_pcs[i]), at);
      run.starts.push_back(at);
    }
    // Numbers are given in the order of plan, while the probes were numbered in code order, so
    // plan has to list its runs in code order. The binary search in runAt needs the same.
    run.probe = r.probe ? probe++ : -1;
    run.after = r.after;
    result.runs.push_back(std::move(run));
  }

  return writeCode(code_attr, pool, code, c.max_stack + 1u, c.max_locals, c.table, c.handlers, c.attrs, result.attr);
}

bool insertCode(const Attribute &code_attr, const Pool &pool, const InsertPlanner &plan, unsigned extra_stack,
                Out &out) {
  CodeParts c;
  if (!readCode(code_attr, extra_stack, c))
    return false;
  CodeRewrite code(c.bytes, c.len);
  if (!code.scan())
    return false;
  MethodCode view{c.bytes, c.len, code.order(), c.attrs};
  std::map<size_t, CodeInsert> inserts;
  // Nothing to insert counts as false too, so on false the caller has no new code to use.
  if (!plan(view, inserts) || inserts.empty())
    return false;
  for (auto &[pc, insert] : inserts) {
    // emit walks instruction starts only, so an insert at another offset would be left out in
    // silence. The inserted bytes are written as they stand: a switch among them is not padded
    // anew, and extra_stack must cover what they push.
    if (!code.isStart(pc) || insert.code.empty())
      return false;
    code.insert(pc, std::move(insert));
  }
  if (!code.layout())
    return false;
  return writeCode(code_attr, pool, code, c.max_stack + extra_stack, c.max_locals, c.table, c.handlers, c.attrs, out);
}

}  // namespace vtprobes
