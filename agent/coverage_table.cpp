/*
 * Hands out slots of one boolean array, held by a helper class, to probes written into classes at
 * load time, and turns the marked slots into a line report. Calls build on each other: define pins
 * the array, instrument reserves slots and remembers the class, gather copies marks into kept_,
 * and report reads kept_ alone. Methods with few probes take a second path, where prepared maps
 * their method IDs to the stored layout and unwound uses it to mark lines from live stack frames.
 * One mutex guards all this state.
 */
#include "coverage_table.h"

#include <algorithm>
#include <cstring>

#include "agent_common.h"
#include "sampler.h"

// The helper class's file, compiled and embedded by the build.
extern const unsigned char kCoverageHitsClass[];
extern const size_t kCoverageHitsClassSize;

// Each step runs only when the one before gave a non-null result, so a refused DefineClass falls
// through to the single failure branch. The null loader argument puts the class in the boot
// loader.
bool ProbeTable::define(JNIEnv *jni) {
  jclass cls = jni->DefineClass(kHitsClass, nullptr, reinterpret_cast<const jbyte *>(kCoverageHitsClass),
                                static_cast<jsize>(kCoverageHitsClassSize));
  jfieldID field = cls != nullptr ? jni->GetStaticFieldID(cls, "hits", "[Z") : nullptr;
  jobject hits = field != nullptr ? jni->GetStaticObjectField(cls, field) : nullptr;
  // The length must equal kHitSlots because instrument hands out slots against that number, and
  // gather and clear copy regions of the array by it.
  if (hits == nullptr || jni->GetArrayLength(static_cast<jarray>(hits)) != static_cast<jsize>(kHitSlots)) {
    // A failed JNI call leaves an exception pending, which would otherwise surface in the program.
    jni->ExceptionClear();
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Global references keep both objects usable after this native call returns, when the local ones
  // die.
  helper_ = static_cast<jclass>(jni->NewGlobalRef(cls));
  hits_ = static_cast<jbooleanArray>(jni->NewGlobalRef(hits));
  return helper_ != nullptr && hits_ != nullptr;
}

// Reserves slots from next_ upward. If next_ is 100 and the class takes 7 probes, it owns slots
// 100 to 106 and the next class starts at 107. Nothing is stored until the rewrite and the
// allocation have both succeeded, so a failure leaves next_ unchanged and the slots go to a later
// class.
bool ProbeTable::instrument(jvmtiEnv *jvmti, JNIEnv *jni, jobject loader, const unsigned char *data, jint len,
                            const std::function<bool(const std::string &)> &wanted, jint *new_len,
                            unsigned char **new_data) {
  std::lock_guard<std::mutex> hold(lock_);
  if (hits_ == nullptr || len <= 0)
    return false;
  Entry e;
  std::string problem;
  if (!addLineProbes(data, static_cast<size_t>(len), wanted, next_, kHitSlots - next_, kHitsClass, e.cls, problem) ||
      e.cls.probes == 0)
    return false;
  // The VM takes over the new class file and frees it itself, so it must lie in memory from
  // JVMTI's own allocator.
  unsigned char *copy = nullptr;
  if (jvmti->Allocate(static_cast<jlong>(e.cls.bytes.size()), &copy) != JVMTI_ERROR_NONE)
    return false;
  std::memcpy(copy, e.cls.bytes.data(), e.cls.bytes.size());
  *new_data = copy;
  *new_len = static_cast<jint>(e.cls.bytes.size());
  // The layout stays for the whole run, but the bytes are no longer needed once copied.
  e.cls.bytes.clear();
  e.cls.bytes.shrink_to_fit();
  // A weak reference lets the loader be collected. Null stands for the boot loader.
  e.loader = loader != nullptr ? jni->NewWeakGlobalRef(loader) : nullptr;
  next_ += e.cls.probes;
  for (const ProbedMethod &m : e.cls.methods)
    few_ = few_ || !m.runs.empty();
  // The index is taken before the push, and the name is read before the move empties e.
  by_name_.emplace(e.cls.name, classes_.size());
  classes_.push_back(std::move(e));
  return true;
}

bool ProbeTable::prepared(jvmtiEnv *jvmti, JNIEnv *jni, jclass klass) {
  {
    // Without a method of few probes there is nothing to learn, so the JVMTI queries below are
    // skipped.
    std::lock_guard<std::mutex> hold(lock_);
    if (!few_)
      return false;
  }
  JvmtiOwned<char> sig(jvmti);
  jobject loader = nullptr;
  if (jvmti->GetClassSignature(klass, sig.out(), nullptr) != JVMTI_ERROR_NONE ||
      jvmti->GetClassLoader(klass, &loader) != JVMTI_ERROR_NONE)
    return false;
  const std::string name = classNameFromSignature(textOf(sig));
  jint count = 0;
  JvmtiOwned<jmethodID> ids(jvmti);
  bool found = false;
  std::lock_guard<std::mutex> hold(lock_);
  // Several loaders may define classes of one name, so each entry under it is checked against this
  // class's loader.
  auto range = by_name_.equal_range(name);
  for (auto it = range.first; it != range.second && !found; ++it) {
    const Entry &e = classes_[it->second];
    if (!jni->IsSameObject(e.loader, loader) ||
        std::none_of(e.cls.methods.begin(), e.cls.methods.end(), [](const ProbedMethod &m) { return !m.runs.empty(); }))
      continue;
    if (jvmti->GetClassMethods(klass, &count, ids.out()) != JVMTI_ERROR_NONE)
      break;
    for (jint i = 0; i < count; ++i) {
      JvmtiOwned<char> mname(jvmti), msig(jvmti);
      if (jvmti->GetMethodName(ids.get()[i], mname.out(), msig.out(), nullptr) != JVMTI_ERROR_NONE)
        continue;
      // Name and signature together identify a method, since overloads share the name.
      for (size_t m = 0; m < e.cls.methods.size(); ++m)
        if (!e.cls.methods[m].runs.empty() && e.cls.methods[m].name == textOf(mname) &&
            e.cls.methods[m].signature == textOf(msig)) {
          few_ids_[ids.get()[i]] = {it->second, m};
          found = true;
        }
    }
  }
  jni->DeleteLocalRef(loader);
  return found;
}

// Reads the stack without the lock, then maps each known frame's bytecode position to the lines
// begun in its run. The marks go straight into kept_, not the Java array, so they last until clear
// is called with kept.
void ProbeTable::unwound(jvmtiEnv *jvmti, jthread thread) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (few_ids_.empty())
      return;
  }
  jint depth = 0;
  if (jvmti->GetFrameCount(thread, &depth) != JVMTI_ERROR_NONE || depth <= 0)
    return;
  std::vector<jvmtiFrameInfo> frames(static_cast<size_t>(depth));
  jint count = 0;
  if (jvmti->GetStackTrace(thread, 0, depth, frames.data(), &count) != JVMTI_ERROR_NONE)
    return;
  std::vector<uint32_t> lines;
  std::lock_guard<std::mutex> hold(lock_);
  // next_ never shrinks, so this only adds zeroed slots for classes instrumented since the last
  // resize.
  kept_.resize(next_, 0);
  for (jint f = 0; f < count; ++f) {
    auto it = few_ids_.find(frames[f].method);
    // A native frame has location -1, which must not be cast to an unsigned offset.
    if (it == few_ids_.end() || frames[f].location < 0)
      continue;
    const ProbedMethod &m = classes_[it->second.cls].cls.methods[it->second.method];
    const uint32_t at = static_cast<uint32_t>(frames[f].location);
    const int32_t run = runAt(m, at);
    if (run < 0)
      continue;
    lines.clear();
    linesBegun(m, static_cast<size_t>(run), at, lines);
    for (uint32_t i : lines)
      kept_[m.first + i] = 1;
  }
}

bool ProbeTable::probed(JNIEnv *jni, const std::string &name, jobject loader) {
  std::lock_guard<std::mutex> hold(lock_);
  auto range = by_name_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    if (jni->IsSameObject(classes_[it->second].loader, loader))
      return true;
  return false;
}

void ProbeTable::gather(JNIEnv *jni) {
  std::lock_guard<std::mutex> hold(lock_);
  if (hits_ == nullptr || next_ == 0)
    return;
  // Only the slots handed out so far are copied, not the whole table.
  std::vector<jboolean> now(next_);
  jni->GetBooleanArrayRegion(hits_, 0, static_cast<jsize>(next_), now.data());
  kept_.resize(next_, 0);
  // Marks are merged with OR, so those from unwound or from an earlier gather survive even after
  // the array was cleared.
  for (uint32_t i = 0; i < next_; ++i)
    kept_[i] = static_cast<uint8_t>(kept_[i] | (now[i] != 0));
}

// With kept false, the marks already gathered stay reportable, so call gather first if the array's
// current marks are to survive.
void ProbeTable::clear(JNIEnv *jni, bool kept) {
  std::lock_guard<std::mutex> hold(lock_);
  if (hits_ != nullptr && next_ != 0) {
    std::vector<jboolean> zero(next_, 0);
    jni->SetBooleanArrayRegion(hits_, 0, static_cast<jsize>(next_), zero.data());
  }
  if (kept)
    std::fill(kept_.begin(), kept_.end(), 0);
}

void ProbeTable::report(CoverageReport &out) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Entry &e : classes_) {
    CoverageClass c{e.cls.name, e.cls.source, {}};
    for (const ProbedMethod &m : e.cls.methods) {
      CoverageMethod cm{m.name, m.signature, false, {}};
      // A class instrumented after the last gather may own slots beyond the end of kept_, and
      // these count as unmarked.
      auto marked = [this](uint32_t slot) { return slot < kept_.size() && kept_[slot] != 0; };
      // Indexed by line table entry, not by source line number. A method's slots begin with one
      // per entry, followed by those of its run probes: with first 40 and 5 entries, run probe 0
      // is slot 45.
      std::vector<uint8_t> run(m.lines.size(), 0);
      std::vector<uint32_t> begun;
      for (size_t i = 0; i < m.lines.size(); ++i)
        run[i] = marked(m.first + static_cast<uint32_t>(i));
      // A run's probe tells that all its lines ran, and those of the runs
      // that ended before it.
      for (size_t r = 0; r < m.runs.size(); ++r)
        if (m.runs[r].probe >= 0 &&
            marked(m.first + static_cast<uint32_t>(m.lines.size()) + static_cast<uint32_t>(m.runs[r].probe)))
          linesBegun(m, r, UINT32_MAX, begun);
      for (uint32_t i : begun)
        run[i] = 1;
      for (size_t i = 0; i < m.lines.size(); ++i) {
        cm.entered = cm.entered || run[i] != 0;
        cm.lines.push_back({m.lines[i], run[i] != 0 ? 1u : 0u});
      }
      // Sorting puts entries of the same source line side by side, which the merge below relies
      // on. Entries 12 with 0 hits, 12 with 1 and 13 with 0 become 12 with 1 and 13 with 0.
      std::sort(cm.lines.begin(), cm.lines.end(),
                [](const CoverageLine &a, const CoverageLine &b) { return a.line < b.line; });
      // A line of several entries is run when any of them ran.
      std::vector<CoverageLine> lines;
      for (const CoverageLine &l : cm.lines)
        if (!lines.empty() && lines.back().line == l.line)
          lines.back().hits = std::max(lines.back().hits, l.hits);
        else
          lines.push_back(l);
      cm.lines = std::move(lines);
      c.methods.push_back(std::move(cm));
    }
    out.classes.push_back(std::move(c));
  }
}
