#include "coverage_probes.h"

#include "coverage_probes_code.h"

#include <algorithm>

using namespace vtprobes;

void linesBegun(const ProbedMethod &m, size_t r, uint32_t at, std::vector<uint32_t> &out) {
  // Each run names at most one before it; a loop of them is cut after a
  // round.
  for (size_t steps = 0; r < m.runs.size() && steps <= m.runs.size(); ++steps) {
    const ProbeRun &run = m.runs[r];
    for (size_t i = 0; i < run.starts.size() && run.starts[i] <= at; ++i)
      out.push_back(run.line + static_cast<uint32_t>(i));
    if (run.after < 0)
      break;
    r = static_cast<size_t>(run.after);
    at = UINT32_MAX;
  }
}

int32_t runAt(const ProbedMethod &m, uint32_t at) {
  auto it =
      std::upper_bound(m.runs.begin(), m.runs.end(), at, [](uint32_t a, const ProbeRun &r) { return a < r.begin; });
  if (it == m.runs.begin() || at >= (it - 1)->end)
    return -1;
  return static_cast<int32_t>(it - 1 - m.runs.begin());
}

namespace {

bool fail(std::string &problem, const char *why) {
  problem = why;
  return false;
}

// The length of the code of a Code attribute.
size_t codeLength(const Attribute &code) {
  In in(code.data, code.size);
  in.u4();
  return in.u4();
}

// A probe of its own for slot: pool entries at index on (its name, name and
// type, method reference, the slot's Integer) into pool, and the method
// "private static synthetic vt-probe-<slot>()V { ldc_w slot; invokestatic
// hit; return }" into methods.
void addProbeMethod(uint32_t slot, uint32_t index, uint32_t void_type, uint16_t this_class, uint16_t hit,
                    uint16_t code_name, Out &pool, Out &methods) {
  const std::string name = "vt-probe-" + std::to_string(slot);
  pool.u1(1);
  pool.u2(static_cast<unsigned>(name.size()));
  pool.raw(reinterpret_cast<const uint8_t *>(name.data()), name.size());
  pool.u1(12);
  pool.u2(index);
  pool.u2(void_type);
  pool.u1(10);
  pool.u2(this_class);
  pool.u2(index + 1);
  pool.u1(3);
  pool.u4(slot);
  methods.u2(0x100A);
  methods.u2(index);
  methods.u2(void_type);
  methods.u2(1);
  methods.u2(code_name);
  methods.u4(19);
  methods.u2(1);  // max_stack
  methods.u2(0);  // max_locals
  methods.u4(7);
  methods.u1(0x13);
  methods.u2(index + 3);
  methods.u1(0xb8);
  methods.u2(hit);
  methods.u1(0xb1);
  methods.u2(0);  // handlers
  methods.u2(0);  // attributes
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
  ClassFile cf;
  if (!readClassFile(data, size, cf, problem))
    return false;
  const Pool &pool = cf.pool;
  const size_t pool_end = cf.pool_end, methods_at = cf.methods_at, class_attrs_at = cf.class_attrs_at;
  const uint16_t access = cf.access, this_class = cf.this_class;
  const uint32_t count = static_cast<uint32_t>(cf.methods.size());
  out.name = cf.name;
  out.source = cf.source;

  // The new pool entries: the helper's method and "()V", then for each
  // method the Integers its probes load, or for a method of few probes a
  // method of each probe's own (its name, name and type, reference and
  // Integer).
  const uint32_t old_count = static_cast<uint32_t>(pool.tags.size());
  const uint16_t hit = static_cast<uint16_t>(old_count + 5);
  const uint32_t void_type = old_count + 6;
  uint32_t next_pool = old_count + 7;
  Out added, calls;
  uint32_t call_count = 0;
  out.methods.clear();
  out.probes = 0;
  Out methods_out;
  for (const MethodInfo &m : cf.methods) {
    const Attribute *code = m.code;
    ProbedMethod pm;
    pm.name = pool.utf8(m.name);
    pm.signature = pool.utf8(m.descriptor);
    RewrittenCode rewritten;
    bool probed = false;
    if (code != nullptr && wanted(pm.name)) {
      probed = rewriteCode(*code, pool, {false, hit, next_pool}, rewritten);
      // A probe per line would leave to the interpreter a method that the
      // VM compiles now: few probes instead where they make it fit.
      RewrittenCode few;
      if (probed && rewritten.length > kHugeMethod && codeLength(*code) <= kHugeMethod && (access & 0x0200) == 0 &&
          rewriteCode(*code, pool, {true, hit, next_pool}, few) && few.length <= kHugeMethod)
        rewritten = std::move(few);
      pm.lines = rewritten.lines;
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
    pm.runs = std::move(rewritten.runs);
    pm.slots = static_cast<uint32_t>(pm.lines.size()) + (pm.runs.empty() ? 0 : rewritten.probes);
    out.probes += pm.slots;
    if (out.probes > limit)
      return fail(problem, "no probes left");
    if (pm.runs.empty()) {
      for (uint32_t i = 0; i < pm.slots; ++i) {
        added.u1(3);
        added.u4(pm.first + i);
      }
      next_pool += pm.slots;
    } else {
      const uint32_t slot = pm.first + static_cast<uint32_t>(pm.lines.size());
      for (uint32_t k = 0; k < rewritten.probes; ++k, next_pool += 4, ++call_count)
        addProbeMethod(slot + k, next_pool, void_type, this_class, hit, code->name, added, calls);
    }
    if (next_pool > 65535)
      return fail(problem, "too many lines for the constant pool");
    methods_out.u2(m.access);
    methods_out.u2(m.name);
    methods_out.u2(m.descriptor);
    methods_out.u2(static_cast<unsigned>(m.attrs.size()));
    for (const Attribute &a : m.attrs) {
      if (&a == code) {
        methods_out.raw(rewritten.attr.b.data(), rewritten.attr.b.size());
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
  if (count + call_count > 65535)
    return fail(problem, "too many methods for the probes");

  Out c;
  c.raw(data, 8);
  c.u2(next_pool);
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
  c.u1(1);
  c.u2(3);
  c.raw(reinterpret_cast<const uint8_t *>("()V"), 3);
  c.raw(added.b.data(), added.b.size());
  c.raw(data + pool_end, methods_at - pool_end);
  c.u2(count + call_count);
  c.raw(methods_out.b.data(), methods_out.b.size());
  c.raw(calls.b.data(), calls.b.size());
  c.raw(data + class_attrs_at, size - class_attrs_at);
  out.bytes = std::move(c.b);
  return true;
}
