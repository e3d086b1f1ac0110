#include "coverage_table.h"

#include <algorithm>
#include <cstring>

// The helper class's file, compiled and embedded by the build.
extern const unsigned char kCoverageHitsClass[];
extern const size_t kCoverageHitsClassSize;

bool ProbeTable::define(JNIEnv *jni) {
  jclass cls = jni->DefineClass(kHitsClass, nullptr, reinterpret_cast<const jbyte *>(kCoverageHitsClass),
                                static_cast<jsize>(kCoverageHitsClassSize));
  jfieldID field = cls != nullptr ? jni->GetStaticFieldID(cls, "hits", "[Z") : nullptr;
  jobject hits = field != nullptr ? jni->GetStaticObjectField(cls, field) : nullptr;
  if (hits == nullptr || jni->GetArrayLength(static_cast<jarray>(hits)) != static_cast<jsize>(kHitSlots)) {
    jni->ExceptionClear();
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  helper_ = static_cast<jclass>(jni->NewGlobalRef(cls));
  hits_ = static_cast<jbooleanArray>(jni->NewGlobalRef(hits));
  return helper_ != nullptr && hits_ != nullptr;
}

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
  unsigned char *copy = nullptr;
  if (jvmti->Allocate(static_cast<jlong>(e.cls.bytes.size()), &copy) != JVMTI_ERROR_NONE)
    return false;
  std::memcpy(copy, e.cls.bytes.data(), e.cls.bytes.size());
  *new_data = copy;
  *new_len = static_cast<jint>(e.cls.bytes.size());
  e.cls.bytes.clear();
  e.cls.bytes.shrink_to_fit();
  e.loader = loader != nullptr ? jni->NewWeakGlobalRef(loader) : nullptr;
  next_ += e.cls.probes;
  by_name_.emplace(e.cls.name, classes_.size());
  classes_.push_back(std::move(e));
  return true;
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
  std::vector<jboolean> now(next_);
  jni->GetBooleanArrayRegion(hits_, 0, static_cast<jsize>(next_), now.data());
  kept_.resize(next_, 0);
  for (uint32_t i = 0; i < next_; ++i)
    kept_[i] = static_cast<uint8_t>(kept_[i] | (now[i] != 0));
}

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
      for (size_t i = 0; i < m.lines.size(); ++i) {
        uint32_t probe = m.first + static_cast<uint32_t>(i);
        bool run = probe < kept_.size() && kept_[probe] != 0;
        cm.entered = cm.entered || run;
        cm.lines.push_back({m.lines[i], run ? 1u : 0u});
      }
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
