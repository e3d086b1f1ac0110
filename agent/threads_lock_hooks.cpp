/*
 * Parses a class, plans the calls to insert into each method, and reassembles the class around the
 * rewritten methods. The two helper references join the constant pool first, since each inserted
 * call embeds one of their indexes. A method that could not be rewritten is copied as it stands,
 * and a class that gained no hooks is returned unchanged.
 */
#include "threads_lock_hooks.h"

#include "coverage_probes_code.h"

using namespace vtprobes;

namespace {

constexpr uint16_t kSynchronized = 0x0020;
constexpr uint16_t kStatic = 0x0008;
constexpr uint8_t kMonitorEnter = 0xc2;
// ldc_w of a class constant came with version 49.
constexpr uint16_t kClassConstantsFrom = 49;

}  // namespace

bool addLockHooks(const uint8_t *data, size_t size, const char *helper, HookedClass &out, std::string &problem) {
  ClassFile cf;
  if (!readClassFile(data, size, cf, problem))
    return false;
  out.name = cf.name;
  out.hooks = 0;
  out.skipped = 0;
  PoolAdditions added(static_cast<uint32_t>(cf.pool.tags.size()));
  const uint16_t taking = added.methodRef(helper, "taking", "(Ljava/lang/Object;)V");
  const uint16_t took = added.methodRef(helper, "took", "(Ljava/lang/Object;)V");
  if (!added.ok()) {
    problem = "no room in the constant pool";
    return false;
  }
  Out methods_out;
  methods_out.u2(static_cast<unsigned>(cf.methods.size()));
  for (const MethodInfo &m : cf.methods) {
    // A static method's monitor is its class, loaded by ldc_w: below version 49 its entry gets no
    // hook, though its monitorenters still do.
    const bool sync_method =
        (m.access & kSynchronized) != 0 && ((m.access & kStatic) == 0 || cf.major >= kClassConstantsFrom);
    // Kept outside the lambda so that the count is still known when insertCode fails and the
    // method has to be counted as skipped.
    unsigned planned = 0;
    auto plan = [&](const MethodCode &code, std::map<size_t, CodeInsert> &inserts) {
      if (sync_method) {
        CodeInsert entry;
        entry.skipped_by_jumps = true;
        if ((m.access & kStatic) != 0)
          putIndexed(entry.code, 0x13, cf.this_class);
        else
          entry.code.push_back(0x2a);  // aload_0
        putIndexed(entry.code, 0xb8, took);
        inserts.emplace(0, std::move(entry));
      }
      planned = sync_method ? 1 : 0;
      for (size_t pc : code.order)
        if (code.code[pc] == kMonitorEnter) {
          // The call consumes the duplicate, leaving the original reference for the monitorenter
          // itself.
          CodeInsert before;
          before.code.push_back(0x59);  // dup
          putIndexed(before.code, 0xb8, taking);
          // A monitorenter first in a synchronized method (code no verifier
          // takes) shares the entry's place: its hook follows the entry's.
          auto [at, fresh] = inserts.emplace(pc, before);
          if (!fresh)
            at->second.code.insert(at->second.code.end(), before.code.begin(), before.code.end());
          ++planned;
        }
      return true;
    };
    Out rewritten;
    if (m.code != nullptr && insertCode(*m.code, cf.pool, plan, 1, rewritten)) {
      writeMethod(methods_out, m, rewritten);
      out.hooks += planned;
      continue;
    }
    // Lock orders in a method past the format's limits go unseen.
    if (planned != 0)
      ++out.skipped;
    methods_out.raw(data + m.begin, m.end - m.begin);
  }
  // Returning the input also drops the two pool entries added above, which nothing would use.
  if (out.hooks == 0) {
    out.bytes.assign(data, data + size);
    return true;
  }
  out.bytes = assembleClass(cf, added, methods_out);
  return true;
}
