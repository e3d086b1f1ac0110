#include "coverage.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_common.h"
#include "agent_message.h"
#include "coverage_layout.h"
#include "coverage_options.h"
#include "coverage_state.h"
#include "sampler.h"
#include "snapshot_names.h"

namespace vtcoverage {

Coverage *cov = nullptr;

}  // namespace vtcoverage

using namespace vtcoverage;

namespace {

// Two loaders may each define a class of one name: the snapshot shows it
// once, a line run in either counting as run.
void merge(CoverageMethod &into, const CoverageMethod &from) {
  into.entered = into.entered || from.entered;
  std::vector<CoverageLine> lines;
  std::merge(into.lines.begin(), into.lines.end(), from.lines.begin(), from.lines.end(), std::back_inserter(lines),
             [](const CoverageLine &a, const CoverageLine &b) { return a.line < b.line; });
  into.lines.clear();
  for (const CoverageLine &l : lines)
    if (!into.lines.empty() && into.lines.back().line == l.line)
      into.lines.back().hits = std::max(into.lines.back().hits, l.hits);
    else
      into.lines.push_back(l);
}

// The classes watched by breakpoints and those given probes, each name
// once.
CoverageReport report() {
  CoverageReport all;
  for (const Class &c : cov->classes) {
    CoverageClass out{c.name, c.source, {}};
    for (uint32_t i : c.methods) {
      const Method &m = cov->methods[i];
      if (m.recorded)
        out.methods.push_back({m.name, m.signature, m.entered, m.lines});
    }
    all.classes.push_back(std::move(out));
  }
  cov->table.report(all);
  CoverageReport r;
  std::unordered_map<std::string, size_t> by_name;
  for (CoverageClass &c : all.classes) {
    auto [at, fresh] = by_name.emplace(c.name, r.classes.size());
    if (fresh)
      r.classes.push_back({c.name, c.source, {}});
    CoverageClass &out = r.classes[at->second];
    for (CoverageMethod &m : c.methods) {
      auto same = std::find_if(out.methods.begin(), out.methods.end(), [&m](const CoverageMethod &o) {
        return o.name == m.name && o.signature == m.signature;
      });
      if (same != out.methods.end())
        merge(*same, m);
      else
        out.methods.push_back(std::move(m));
    }
  }
  std::erase_if(r.classes, [](const CoverageClass &c) { return c.methods.empty(); });
  return r;
}

// "dir/name" or "name" (in the snapshot directory), without ".vtc".
void splitParam(const std::string &param, std::string &dir, std::string &base) {
  base = param;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".vtc") == 0)
    base.resize(base.size() - 4);
  size_t slash = base.rfind('/');
  if (slash == std::string::npos) {
    dir = cov->agent.snapshot_dir;
    return;
  }
  dir = slash == 0 ? "/" : base.substr(0, slash);
  base = base.substr(slash + 1);
}

// Writes the coverage so far: to the param's name when one is given, else
// under the name every snapshot of this run gets.
void writeSnapshot(JNIEnv *jni, const std::string &param) {
  Snap_SnapshotTimes times;
  CoverageReport r;
  {
    std::lock_guard<std::mutex> hold(cov->lock);
    if (cov->recording)
      cov->table.gather(jni);
    r = report();
    times.clearTime = cov->clear_ms;
  }
  times.vmStartTime = cov->vm_start_ms;
  times.currentTime = wallMs();
  Snap_RunInfo run;
  fillRunInfo(run, cov->vm_start_ms, cov->agent.program_name);
  CoverageSections sections;
  if (!buildCoverageSections(r, run, times, sections)) {
    agentMessage("no snapshot written: the coverage is too large for a snapshot");
    return;
  }
  std::string base, name, problem;
  SnapshotNames names;
  // A trigger's own file name needs no directory of -vt_output_file.
  if (!snapshotNames(cov->agent.snapshot_dir, cov->agent.output_file, cov->agent.program_name, names, problem) &&
      param.empty()) {
    agentMessage("no snapshot written: %s", problem.c_str());
    return;
  }
  std::string dir = names.directory;
  SnapshotPlace place{nullptr, names.fallback.c_str(), names.preferred.c_str(), false};
  if (!param.empty()) {
    splitParam(param, dir, base);
    place.preferred = base.c_str();
    place.exact = true;
  }
  place.directory = dir.c_str();
  std::lock_guard<std::mutex> hold(cov->store);
  if (!writeCoverageSnapshot(sections, place, name, problem)) {
    agentMessage("no snapshot written: %s", problem.c_str());
    return;
  }
  if (!cov->agent.quiet)
    agentMessage("snapshot written to %s", name.c_str());
}

void exitProgram(JNIEnv *jni, int status) {
  jclass system = jni->FindClass("java/lang/System");
  jmethodID exit = system != nullptr ? jni->GetStaticMethodID(system, "exit", "(I)V") : nullptr;
  if (exit != nullptr)
    jni->CallStaticVoidMethod(system, exit, status);
  jni->ExceptionClear();
}

// Runs one trigger's action; called with no lock held, since a snapshot and
// the program's exit take them.
void fire(JNIEnv *jni, const CoverageTrigger &t) {
  switch (t.action) {
  case TriggerAction::Clear: {
    std::lock_guard<std::mutex> hold(cov->lock);
    clearRecording();
    cov->table.clear(jni, true);
    break;
  }
  case TriggerAction::Pause:
  case TriggerAction::Suspend: {
    if (t.action == TriggerAction::Suspend)
      writeSnapshot(jni, t.param);
    // The marks so far are kept; those made while paused are dropped at
    // Resume.
    std::lock_guard<std::mutex> hold(cov->lock);
    if (cov->recording)
      cov->table.gather(jni);
    cov->recording = false;
    break;
  }
  case TriggerAction::Resume: {
    std::lock_guard<std::mutex> hold(cov->lock);
    if (!cov->recording)
      cov->table.clear(jni, false);
    cov->recording = true;
    break;
  }
  case TriggerAction::Snapshot:
    writeSnapshot(jni, t.param);
    break;
  case TriggerAction::Exit:
    exitProgram(jni, t.exit_status);
    break;
  }
}

void JNICALL onBreakpoint(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread, jmethodID method, jlocation location) {
  std::vector<uint32_t> enter;
  bool on_exit = false;
  {
    std::lock_guard<std::mutex> hold(cov->lock);
    auto it = cov->by_id.find(method);
    if (cov->dead || it == cov->by_id.end())
      return;
    const Method &m = cov->methods[it->second];
    if (location == 0) {
      enter = m.enter_triggers;
      on_exit = !m.exit_triggers.empty();
    }
  }
  if (on_exit)
    jvmti->NotifyFramePop(thread, 0);
  // An entry's triggers act before the entry itself counts: a Clear or a
  // Resume there takes in the method's first line, a Snapshot does not.
  for (uint32_t t : enter)
    fire(jni, cov->options.triggers[t]);
  std::lock_guard<std::mutex> hold(cov->lock);
  auto it = cov->by_id.find(method);
  if (cov->dead || it == cov->by_id.end())
    return;
  Method &m = cov->methods[it->second];
  if (!m.recorded)
    return;
  expand(m);
  if (cov->recording)
    record(m, location);
}

void JNICALL onFramePop(jvmtiEnv *, JNIEnv *jni, jthread, jmethodID method, jboolean) {
  std::vector<uint32_t> exit;
  {
    std::lock_guard<std::mutex> hold(cov->lock);
    auto it = cov->by_id.find(method);
    if (cov->dead || it == cov->by_id.end())
      return;
    exit = cov->methods[it->second].exit_triggers;
  }
  for (uint32_t t : exit)
    fire(jni, cov->options.triggers[t]);
}

// Methods given few probes learn of the lines an exception cuts short from
// its event, wanted only once such a method is there.
void JNICALL onClassPrepare(jvmtiEnv *jvmti, JNIEnv *jni, jthread, jclass klass) {
  if (cov->table.prepared(jvmti, jni, klass))
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_EXCEPTION, nullptr);
  considerClass(jvmti, jni, klass);
}

void JNICALL onException(jvmtiEnv *jvmti, JNIEnv *, jthread thread, jmethodID, jlocation, jobject, jmethodID,
                         jlocation) {
  std::lock_guard<std::mutex> hold(cov->lock);
  if (cov->recording && !cov->dead)
    cov->table.unwound(jvmti, thread);
}

// Gives probes to a class of the program as it loads, once the helper
// class is there; the others are watched by breakpoints when prepared.
void JNICALL onClassFileLoad(jvmtiEnv *jvmti, JNIEnv *jni, jclass redefined, jobject loader, const char *name, jobject,
                             jint len, const unsigned char *data, jint *new_len, unsigned char **new_data) {
  if (redefined != nullptr || name == nullptr || !programLoader(jvmti, jni, loader))
    return;
  const std::string cls = classNameFromSignature(name);
  const std::vector<CoverageFilter> &filters = cov->options.filters;
  if (filtersExcludeClass(filters, cls, true))
    return;
  cov->table.instrument(
      jvmti, jni, loader, data, len,
      [&](const std::string &method) { return filtersInclude(filters, cls, method, true); }, new_len, new_data);
}

void JNICALL onVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread) {
  if (!cov->table.define(jni))
    agentMessage("could not define the class coverage probes report to; breakpoints watch every class");
  {
    std::lock_guard<std::mutex> hold(cov->lock);
    cov->live = true;
    // Classes prepared before the VM could take breakpoints.
    for (Method &m : cov->methods)
      arm(m, m.probes[0], true);
  }
  // The classes the VM made before it reported any (java.lang.Integer,
  // say) come without a prepare event.
  jint count = 0;
  JvmtiOwned<jclass> loaded(jvmti);
  if (jvmti->GetLoadedClasses(&count, loaded.out()) != JVMTI_ERROR_NONE)
    return;
  for (jint i = 0; i < count; ++i) {
    jint status = 0;
    if (jvmti->GetClassStatus(loaded.get()[i], &status) == JVMTI_ERROR_NONE &&
        (status & JVMTI_CLASS_STATUS_PREPARED) != 0 &&
        (status & (JVMTI_CLASS_STATUS_ARRAY | JVMTI_CLASS_STATUS_PRIMITIVE)) == 0)
      considerClass(jvmti, jni, loaded.get()[i]);
    jni->DeleteLocalRef(loaded.get()[i]);
  }
}

void JNICALL onVMDeath(jvmtiEnv *, JNIEnv *jni) {
  if (cov->options.final_snapshot)
    writeSnapshot(jni, "");
  std::lock_guard<std::mutex> hold(cov->lock);
  cov->dead = true;
}

}  // namespace

bool coverageStart(JavaVM *vm, const AgentOptions &options) {
  CoverageOptions parsed;
  std::string problem;
  if (!readCoverageOptions(veltraArgs(), parsed, problem)) {
    agentMessage("%s; the program runs without coverage", problem.c_str());
    return false;
  }
  if (!options.final_snapshot)
    parsed.final_snapshot = false;
  jvmtiEnv *jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr) {
    agentMessage("this VM offers no JVMTI 1.2 environment; the program runs without coverage");
    return false;
  }
  bool exit_triggers = std::any_of(parsed.triggers.begin(), parsed.triggers.end(),
                                   [](const CoverageTrigger &t) { return t.event == TriggerEvent::Exit; });
  jvmtiCapabilities caps = {};
  caps.can_generate_breakpoint_events = 1;
  caps.can_get_line_numbers = 1;
  caps.can_get_source_file_name = 1;
  // Only asked for when needed: a pending frame end keeps its thread out of
  // compiled code until it comes.
  caps.can_generate_frame_pop_events = exit_triggers ? 1 : 0;
  caps.can_generate_exception_events = 1;
  if (jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) {
    agentMessage("this VM cannot set breakpoints or tell source lines; the program runs without coverage");
    return false;
  }
  cov = new Coverage();  // lives as long as the VM calls back
  cov->jvmti = jvmti;
  cov->agent = options;
  cov->options = std::move(parsed);
  cov->vm_start_ms = wallMs();
  cov->clear_ms = cov->vm_start_ms;
  cov->recording = cov->options.record_from_start;

  jvmtiEventCallbacks callbacks = {};
  callbacks.VMInit = onVMInit;
  callbacks.VMDeath = onVMDeath;
  callbacks.ClassPrepare = onClassPrepare;
  callbacks.Breakpoint = onBreakpoint;
  callbacks.FramePop = onFramePop;
  callbacks.ClassFileLoadHook = onClassFileLoad;
  callbacks.Exception = onException;
  const jvmtiEvent events[] = {JVMTI_EVENT_VM_INIT,       JVMTI_EVENT_VM_DEATH,
                               JVMTI_EVENT_CLASS_PREPARE, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK,
                               JVMTI_EVENT_BREAKPOINT,    JVMTI_EVENT_FRAME_POP};
  bool ok = jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) == JVMTI_ERROR_NONE;
  for (jvmtiEvent e : events)
    if (ok && (e != JVMTI_EVENT_FRAME_POP || exit_triggers))
      ok = jvmti->SetEventNotificationMode(JVMTI_ENABLE, e, nullptr) == JVMTI_ERROR_NONE;
  if (!ok) {
    agentMessage("could not register with the VM; the program runs without coverage");
    return false;
  }
  findClockRateSoon();
  return true;
}
