/* What the coverage units share: the state of one run (options, the
   methods watched by breakpoints, the classes given probes, whether
   recording is on) and the breakpoint side that coverage.cpp drives from
   the VM's events. Internal to agent/coverage*.cpp. */
#ifndef VT_AGENT_COVERAGE_STATE_H
#define VT_AGENT_COVERAGE_STATE_H

#include <jvmti.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_options.h"
#include "coverage_layout.h"
#include "coverage_options.h"
#include "coverage_table.h"

namespace vtcoverage {

constexpr uint32_t kNoLine = UINT32_MAX;

// One breakpoint place: the first instruction of a line table entry, or of
// the method when no entry starts there.
struct Probe {
  jlocation location = 0;
  uint32_t line = kNoLine;  // index into Method::lines
  bool armed = false;       // the breakpoint is set
};

struct Method {
  jmethodID id = nullptr;
  uint32_t cls = 0;  // index into Coverage::classes
  std::string name, signature;
  std::vector<CoverageLine> lines;  // ascending
  std::vector<Probe> probes;        // ascending by location; probes[0] is at 0
  std::vector<uint32_t> enter_triggers, exit_triggers;
  bool recorded = false;  // the filters let it in (else it is here for its triggers)
  bool entered = false;
  bool expanded = false;  // probes past the first have been set
};

struct Class {
  std::string name, source;
  std::vector<uint32_t> methods;  // indices into Coverage::methods
};

struct Coverage {
  jvmtiEnv *jvmti = nullptr;
  AgentOptions agent;
  CoverageOptions options;
  int64_t vm_start_ms = 0;

  std::mutex lock;  // guards everything below
  std::vector<Class> classes;
  std::vector<Method> methods;
  std::unordered_map<jmethodID, uint32_t> by_id;
  bool live = false;      // breakpoints can be set (after VMInit)
  bool recording = true;  // Pause clears it, Resume sets it
  bool dead = false;      // after VMDeath nothing more is recorded
  int64_t clear_ms = 0;   // when recording began or was last cleared

  std::mutex store;  // serialises snapshot writing
  ProbeTable table;  // the classes given probes as they loaded
};

/* The one run's state; made by coverageStart, alive while the VM calls back. */
extern Coverage *cov;

/* Sets or clears one probe's breakpoint; a refusal leaves it as it was. */
void arm(Method &m, Probe &p, bool on);
/* Whether triggers name the method (its first breakpoint then stays). */
bool hasTriggers(const Method &m);
/* At a method's first entry: sets the breakpoints of all its lines. */
void expand(Method &m);
/* A breakpoint fired at location while recording. */
void record(Method &m, jlocation location);
/* Forgets what was recorded and sets every needed breakpoint again. */
void clearRecording();
/* Looks at a prepared class: its methods the filters let in (unless the
   class carries probes) or triggers name are kept, with a breakpoint on
   their first instruction. Takes cov->lock. */
void considerClass(jvmtiEnv *jvmti, JNIEnv *jni, jclass klass);

}  // namespace vtcoverage

#endif
