#include "coverage_state.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agent_common.h"
#include "sampler.h"

namespace vtcoverage {

// Sets or clears one probe's breakpoint; a refusal leaves it as it was.
void arm(Method &m, Probe &p, bool on) {
  if (p.armed == on || (on && !cov->live))
    return;
  jvmtiError err = on ? cov->jvmti->SetBreakpoint(m.id, p.location) : cov->jvmti->ClearBreakpoint(m.id, p.location);
  if (err == JVMTI_ERROR_NONE || (!on && err == JVMTI_ERROR_NOT_FOUND))
    p.armed = on;
}

bool hasTriggers(const Method &m) { return !m.enter_triggers.empty() || !m.exit_triggers.empty(); }

// A method's first entry sets the probes of all its lines, whether or not
// recording is on, so that lines run after a later Resume are seen.
void expand(Method &m) {
  if (m.expanded)
    return;
  m.expanded = true;
  for (Probe &p : m.probes)
    arm(m, p, true);
}

// A probe fired while recording: the method ran and so did the probe's line,
// whose probes are no longer needed.
void record(Method &m, jlocation location) {
  m.entered = true;
  auto probe = std::lower_bound(m.probes.begin(), m.probes.end(), location,
                                [](const Probe &p, jlocation l) { return p.location < l; });
  if (probe == m.probes.end() || probe->location != location)
    return;
  uint32_t line = probe->line;
  if (line != kNoLine)
    m.lines[line].hits = 1;
  bool keep_entry = hasTriggers(m);
  for (Probe &p : m.probes)
    if ((p.line == line && line != kNoLine) || (&p == &*probe))
      if (!(keep_entry && p.location == 0))
        arm(m, p, false);
}

void clearRecording() {
  for (Method &m : cov->methods) {
    m.entered = false;
    for (CoverageLine &l : m.lines)
      l.hits = 0;
    if (m.expanded)
      for (Probe &p : m.probes)
        arm(m, p, true);
    else if (!m.probes.empty())
      arm(m, m.probes[0], true);
  }
  cov->clear_ms = wallMs();
}

namespace {

// The method's lines and probes from its line table; false without one.
bool readLines(jvmtiEnv *jvmti, jmethodID id, Method &m) {
  jint count = 0;
  JvmtiOwned<jvmtiLineNumberEntry> table(jvmti);
  if (jvmti->GetLineNumberTable(id, &count, table.out()) != JVMTI_ERROR_NONE || count == 0)
    return false;
  std::vector<jvmtiLineNumberEntry> entries(table.get(), table.get() + count);
  for (const jvmtiLineNumberEntry &e : entries)
    m.lines.push_back({e.line_number, 0});
  std::sort(m.lines.begin(), m.lines.end(),
            [](const CoverageLine &a, const CoverageLine &b) { return a.line < b.line; });
  m.lines.erase(std::unique(m.lines.begin(), m.lines.end(),
                            [](const CoverageLine &a, const CoverageLine &b) { return a.line == b.line; }),
                m.lines.end());
  std::stable_sort(entries.begin(), entries.end(), [](const jvmtiLineNumberEntry &a, const jvmtiLineNumberEntry &b) {
    return a.start_location < b.start_location;
  });
  if (entries[0].start_location != 0)
    m.probes.push_back({0, kNoLine, false});
  for (const jvmtiLineNumberEntry &e : entries) {
    if (!m.probes.empty() && m.probes.back().location == e.start_location)
      continue;
    auto line = std::lower_bound(m.lines.begin(), m.lines.end(), e.line_number,
                                 [](const CoverageLine &l, jint n) { return l.line < n; });
    m.probes.push_back({e.start_location, static_cast<uint32_t>(line - m.lines.begin()), false});
  }
  return true;
}

}  // namespace

// Looks at a prepared class: its methods that the filters let in or that
// triggers name are kept, with the breakpoint on their first instruction.
void considerClass(jvmtiEnv *jvmti, JNIEnv *jni, jclass klass) {
  JvmtiOwned<char> sig(jvmti);
  if (jvmti->GetClassSignature(klass, sig.out(), nullptr) != JVMTI_ERROR_NONE)
    return;
  const std::string name = classNameFromSignature(textOf(sig));
  const CoverageOptions &o = cov->options;
  jobject loader = nullptr;
  if (jvmti->GetClassLoader(klass, &loader) != JVMTI_ERROR_NONE)
    return;
  const bool own = programLoader(jvmti, jni, loader);
  // A class given probes as it loaded needs breakpoints for its triggers
  // only.
  const bool skip = filtersExcludeClass(o.filters, name, own) || (own && cov->table.probed(jni, name, loader));
  jni->DeleteLocalRef(loader);
  bool may_trigger = false;
  for (const CoverageTrigger &t : o.triggers)
    may_trigger = may_trigger || patternCanExtend(t.pattern, name + ".");
  if (skip && !may_trigger)
    return;

  jint count = 0;
  JvmtiOwned<jmethodID> ids(jvmti);
  if (jvmti->GetClassMethods(klass, &count, ids.out()) != JVMTI_ERROR_NONE)
    return;
  std::vector<Method> found;
  for (jint i = 0; i < count; ++i) {
    JvmtiOwned<char> mname(jvmti), msig(jvmti);
    if (jvmti->GetMethodName(ids.get()[i], mname.out(), msig.out(), nullptr) != JVMTI_ERROR_NONE)
      continue;
    Method m;
    m.id = ids.get()[i];
    m.name = textOf(mname);
    m.signature = textOf(msig);
    m.recorded = !skip && filtersInclude(o.filters, name, m.name, own);
    const std::string full = name + "." + m.name;
    for (uint32_t t = 0; t < o.triggers.size(); ++t)
      if (patternMatches(o.triggers[t].pattern, full))
        (o.triggers[t].event == TriggerEvent::Enter ? m.enter_triggers : m.exit_triggers).push_back(t);
    if (!m.recorded && !hasTriggers(m))
      continue;
    // Native and abstract methods have no line table and no instructions.
    if (!readLines(jvmti, m.id, m))
      continue;
    found.push_back(std::move(m));
  }
  if (found.empty())
    return;
  JvmtiOwned<char> source(jvmti);
  jvmti->GetSourceFileName(klass, source.out());

  std::lock_guard<std::mutex> hold(cov->lock);
  // The VM's first classes are looked at when it starts, and may be
  // prepared then too.
  if (cov->dead || cov->by_id.count(found[0].id) != 0)
    return;
  uint32_t cls = static_cast<uint32_t>(cov->classes.size());
  cov->classes.push_back({name, textOf(source), {}});
  for (Method &m : found) {
    uint32_t index = static_cast<uint32_t>(cov->methods.size());
    m.cls = cls;
    cov->classes.back().methods.push_back(index);
    cov->by_id[m.id] = index;
    cov->methods.push_back(std::move(m));
    Method &placed = cov->methods.back();
    arm(placed, placed.probes[0], true);
  }
}

}  // namespace vtcoverage
