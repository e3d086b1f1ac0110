/* Samples into the calling-context tree, on the sampler thread: frames
   named through the sampler's method index, lines from each method's line
   table, and the places where no Java frame could be named counted as
   frames of their own kind. */
#ifndef VT_AGENT_PROFILE_TREE_H
#define VT_AGENT_PROFILE_TREE_H

#include <jvmti.h>

#include <unordered_map>
#include <vector>

#include "profile_async.h"
#include "profile_cct.h"
#include "sampler.h"

/* The state a JVMTI thread state stands for. */
CctState cctStateOf(jint jvmti_state);

class TreeRecorder {
public:
  /* Methods are named through sampler (whose profile gets the classes and
     methods); lines are looked up with jvmti when granularity is line. */
  TreeRecorder(jvmtiEnv *jvmti, Sampler &sampler, Granularity granularity, uint32_t node_cap = kDefaultCctNodeCap);

  /* Counts one sample of the asynchronous walk. */
  void addAsync(const AsyncSample &sample);

  /* Counts one JVMTI stack (top frame first) of a thread named name. */
  void addJvmti(const jvmtiFrameInfo *frames, jint depth, CctState state, const char *name);

  CctBuilder &builder() { return builder_; }

private:
  CctFrame frame(jmethodID method, jlocation location);
  int32_t lineOf(jmethodID method, jlocation location);

  jvmtiEnv *jvmti_;
  Sampler &sampler_;
  Granularity granularity_;
  CctBuilder builder_;
  std::unordered_map<jmethodID, std::vector<jvmtiLineNumberEntry>> lines_;
  std::vector<CctFrame> path_;
};

#endif
