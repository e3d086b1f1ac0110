#include "coverage_probes.h"

#include "coverage_probes_code.h"

using namespace vtprobes;

namespace {

bool readPool(In &in, const uint8_t *data, Pool &pool) {
  uint16_t count = in.u2();
  pool.data = data;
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

struct Method {
  size_t begin = 0, end = 0;  // the whole method_info in the class file
  uint16_t access = 0, name = 0, descriptor = 0;
  std::vector<Attribute> attrs;
};

bool fail(std::string &problem, const char *why) {
  problem = why;
  return false;
}

}  // namespace

std::string classFileName(const uint8_t *data, size_t size) {
  In in(data, size);
  if (in.u4() != 0xCAFEBABE)
    return "";
  in.u2();
  in.u2();
  Pool pool;
  if (!readPool(in, data, pool))
    return "";
  in.u2();
  std::string name = pool.className(in.u2());
  for (char &c : name)
    if (c == '/')
      c = '.';
  return in.ok() ? name : "";
}

bool addLineProbes(const uint8_t *data, size_t size, const std::function<bool(const std::string &)> &wanted,
                   uint32_t first, uint32_t limit, const char *helper, ProbedClass &out, std::string &problem) {
  In in(data, size);
  if (in.u4() != 0xCAFEBABE)
    return fail(problem, "not a class file");
  in.u2();
  in.u2();
  Pool pool;
  if (!readPool(in, data, pool))
    return fail(problem, "damaged constant pool");
  const size_t pool_end = in.pos();
  in.u2();
  out.name = pool.className(in.u2());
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
  const size_t methods_at = in.pos();
  uint16_t count = in.u2();
  std::vector<Method> methods(count);
  for (Method &m : methods) {
    m.begin = in.pos();
    m.access = in.u2();
    m.name = in.u2();
    m.descriptor = in.u2();
    m.attrs = readAttributes(in);
    m.end = in.pos();
    // Names that lie past the pool would come to name the entries added
    // for the probes.
    if (pool.utf8(m.name).empty() || pool.utf8(m.descriptor).empty())
      return fail(problem, "damaged class file");
  }
  const size_t class_attrs_at = in.pos();
  for (const Attribute &a : readAttributes(in))
    if (pool.utf8(a.name) == "SourceFile" && a.size == 2)
      out.source = pool.utf8(static_cast<uint16_t>(a.data[0] << 8 | a.data[1]));
  if (!in.ok() || in.pos() != size || out.name.empty())
    return fail(problem, "damaged class file");

  // The new pool entries: the helper's method, then one integer a probe.
  const uint32_t old_count = static_cast<uint32_t>(pool.tags.size());
  const uint16_t hit = static_cast<uint16_t>(old_count + 5);
  uint32_t next_int = old_count + 6;
  out.methods.clear();
  out.probes = 0;
  Out methods_out;
  methods_out.u2(count);
  for (const Method &m : methods) {
    const Attribute *code = nullptr;
    for (const Attribute &a : m.attrs)
      if (pool.utf8(a.name) == "Code")
        code = &a;
    ProbedMethod pm;
    pm.name = pool.utf8(m.name);
    pm.signature = pool.utf8(m.descriptor);
    Out rewritten;
    bool probed = false;
    if (code != nullptr && wanted(pm.name)) {
      if (next_int > 65535)
        return fail(problem, "too many lines for the constant pool");
      probed = rewriteCode(*code, pool, static_cast<uint16_t>(next_int), hit, pm.lines, rewritten);
      // A method with lines that cannot take its probes leaves the class
      // to be watched another way.
      if (!probed && !pm.lines.empty())
        return fail(problem, "a method too large for its probes");
    }
    if (!probed) {
      methods_out.raw(data + m.begin, m.end - m.begin);
      continue;
    }
    pm.first = first + out.probes;
    out.probes += static_cast<uint32_t>(pm.lines.size());
    next_int += static_cast<uint32_t>(pm.lines.size());
    if (next_int > 65536)
      return fail(problem, "too many lines for the constant pool");
    if (out.probes > limit)
      return fail(problem, "no probes left");
    methods_out.u2(m.access);
    methods_out.u2(m.name);
    methods_out.u2(m.descriptor);
    methods_out.u2(static_cast<unsigned>(m.attrs.size()));
    for (const Attribute &a : m.attrs) {
      if (&a == code) {
        methods_out.raw(rewritten.b.data(), rewritten.b.size());
      } else {
        methods_out.u2(a.name);
        methods_out.u4(a.size);
        methods_out.raw(a.data, a.size);
      }
    }
    out.methods.push_back(std::move(pm));
  }
  if (out.probes == 0) {
    out.bytes.assign(data, data + size);
    return true;
  }

  Out c;
  c.raw(data, 8);
  c.u2(next_int);
  c.raw(data + 10, pool_end - 10);
  std::string name = helper;
  c.u1(1);
  c.u2(static_cast<unsigned>(name.size()));
  c.raw(reinterpret_cast<const uint8_t *>(name.data()), name.size());
  c.u1(7);
  c.u2(old_count);
  c.u1(1);
  c.u2(3);
  c.raw(reinterpret_cast<const uint8_t *>("hit"), 3);
  c.u1(1);
  c.u2(4);
  c.raw(reinterpret_cast<const uint8_t *>("(I)V"), 4);
  c.u1(12);
  c.u2(old_count + 2);
  c.u2(old_count + 3);
  c.u1(10);
  c.u2(old_count + 1);
  c.u2(old_count + 4);
  for (uint32_t p = 0; p < out.probes; ++p) {
    c.u1(3);
    c.u4(first + p);
  }
  c.raw(data + pool_end, methods_at - pool_end);
  c.raw(methods_out.b.data(), methods_out.b.size());
  c.raw(data + class_attrs_at, size - class_attrs_at);
  out.bytes = std::move(c.b);
  return true;
}
