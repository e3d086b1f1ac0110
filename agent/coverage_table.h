/* The probes written into the program's classes as the VM loads them
   (coverage_probes.h), and the helper class whose table they mark: defined
   in the boot loader when the VM starts, so that every loader of the
   program sees it. The classes are the ones their loader made; the marks
   are read into marks kept here when a snapshot or a pause asks. Every call
   is safe from any thread. */
#ifndef VT_AGENT_COVERAGE_TABLE_H
#define VT_AGENT_COVERAGE_TABLE_H

#include <jvmti.h>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "coverage_layout.h"
#include "coverage_probes.h"

/* Internal name of the helper class and the size of its table. */
constexpr const char *kHitsClass = "vtagent/CoverageHits";
constexpr uint32_t kHitSlots = 1u << 20;

class ProbeTable {
public:
  /* Defines the helper class from the agent's own copy of it. Returns false
     when the VM refuses it; no class gets probes then. */
  bool define(JNIEnv *jni);

  /* Gives probes to the methods wanted(method name) of the class file
     data[0..len) that loader is loading, in memory from jvmti for the VM.
     Returns false (the class loads as it is) when the helper is not
     defined, the class file cannot take them or the table is full. */
  bool instrument(jvmtiEnv *jvmti, JNIEnv *jni, jobject loader, const unsigned char *data, jint len,
                  const std::function<bool(const std::string &)> &wanted, jint *new_len, unsigned char **new_data);

  /* Learns the methods of a prepared class that were given few probes
     (coverage_probes.h), whose frames unwound() then reads. Returns true
     when the class has such methods. */
  bool prepared(jvmtiEnv *jvmti, JNIEnv *jni, jclass klass);

  /* An exception is leaving or diverting the frames of thread: marks the
     lines that the frames of methods given few probes have begun in their
     straight runs. */
  void unwound(jvmtiEnv *jvmti, jthread thread);

  /* Whether the class of that name ("a.B") from loader carries probes. */
  bool probed(JNIEnv *jni, const std::string &name, jobject loader);

  /* Adds the table's marks to the kept ones. */
  void gather(JNIEnv *jni);

  /* Clears the table's marks, and the kept ones too with kept. */
  void clear(JNIEnv *jni, bool kept);

  /* Appends the probed classes with their methods and lines, a line run
     when a kept mark of one of its probes says so. */
  void report(CoverageReport &out);

private:
  struct Entry {
    ProbedClass cls;  // without its bytes
    jweak loader = nullptr;
  };
  std::mutex lock_;  // guards all below
  jclass helper_ = nullptr;
  jbooleanArray hits_ = nullptr;
  uint32_t next_ = 0;
  std::vector<Entry> classes_;
  std::unordered_multimap<std::string, size_t> by_name_;
  std::vector<uint8_t> kept_;  // a mark a slot, gathered
  bool few_ = false;           // some class has methods of few probes
  struct Place {
    size_t cls, method;  // indices into classes_ and its methods
  };
  std::unordered_map<jmethodID, Place> few_ids_;
};

#endif
