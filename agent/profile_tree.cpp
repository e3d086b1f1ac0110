/*
 * Turns stack samples, from the asynchronous walk or from JVMTI, into paths of frames and adds
 * each path to the call tree with its thread's state and interned name. Samples list the top frame
 * first, so both entry points walk them backwards and the path starts at the outermost frame. Each
 * method is named through the sampler's index, and its line comes from a table fetched once per
 * method. The path buffer and the line cache are reused between samples without a lock, so samples
 * must not be added from two threads at once.
 */
#include "profile_tree.h"

#include <algorithm>

CctState cctStateOf(jint s) {
  if ((s & JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER) != 0)
    return CctState::Blocked;
  // A sleeping thread is waiting too; sleeping says more.
  if ((s & JVMTI_THREAD_STATE_SLEEPING) != 0)
    return CctState::Sleeping;
  if ((s & JVMTI_THREAD_STATE_WAITING) != 0)
    return CctState::Waiting;
  // Tested after the waits because a thread can wait inside a native method and carry both bits;
  // the wait then wins.
  if ((s & JVMTI_THREAD_STATE_IN_NATIVE) != 0)
    return CctState::Native;
  return CctState::Running;
}

TreeRecorder::TreeRecorder(jvmtiEnv *jvmti, Sampler &sampler, Granularity granularity, uint32_t node_cap)
    : jvmti_(jvmti), sampler_(sampler), granularity_(granularity), builder_(node_cap) {
  builder_.tree().info.granularity = granularity;
}

// A failed table request is cached as an empty table, so the VM is not asked again and the line
// stays 0.
int32_t TreeRecorder::lineOf(jmethodID method, jlocation location) {
  auto it = lines_.find(method);
  if (it == lines_.end()) {
    std::vector<jvmtiLineNumberEntry> table;
    jint count = 0;
    jvmtiLineNumberEntry *entries = nullptr;
    if (jvmti_->GetLineNumberTable(method, &count, &entries) == JVMTI_ERROR_NONE) {
      table.assign(entries, entries + count);
      jvmti_->Deallocate(reinterpret_cast<unsigned char *>(entries));
      // JVMTI promises no order for the entries, and the binary search below needs them ascending.
      std::sort(table.begin(), table.end(), [](const jvmtiLineNumberEntry &a, const jvmtiLineNumberEntry &b) {
        return a.start_location < b.start_location;
      });
    }
    it = lines_.emplace(method, std::move(table)).first;
  }
  // The line of the last entry that starts at or before the location.
  const std::vector<jvmtiLineNumberEntry> &table = it->second;
  auto after = std::upper_bound(table.begin(), table.end(), location,
                                [](jlocation l, const jvmtiLineNumberEntry &e) { return l < e.start_location; });
  return after == table.begin() ? 0 : std::prev(after)->line_number;
}

CctFrame TreeRecorder::frame(jmethodID method, jlocation location) {
  uint32_t index = method != nullptr ? sampler_.methodIndex(method) : kNoEntry;
  if (index == kNoEntry)
    return CctFrame{CctKind::Unknown, 0, 0};
  // A negative location, as JVMTI gives for native methods, has no line and keeps 0.
  int32_t line = granularity_ == Granularity::Line && location >= 0 ? lineOf(method, location) : 0;
  return CctFrame{CctKind::Method, index, line};
}

void TreeRecorder::addAsync(const AsyncSample &sample) {
  path_.clear();
  if (sample.num_frames <= 0) {
    // The walk's reasons for no frames: none of Java's (native code, a
    // thread of the VM's own making), a collection, or somewhere inside the
    // VM where the stack cannot be walked.
    CctKind kind = sample.num_frames == 0 || sample.num_frames == -3 || sample.num_frames == -4 ? CctKind::NativeCode
                   : sample.num_frames == -2                                                    ? CctKind::Gc
                                                                                                : CctKind::Vm;
    path_.push_back(CctFrame{kind, 0, 0});
  } else {
    // A stack of exactly the limit looks the same as one cut there, so both get the marker. It
    // goes first because the outermost frames are the ones cut off.
    if (sample.num_frames >= kAsyncMaxFrames)
      path_.push_back(CctFrame{CctKind::Truncated, 0, 0});
    // The walk's lineno holds a bytecode index, which is why it can be passed on as a location.
    for (int i = sample.num_frames; i-- > 0;)
      path_.push_back(frame(sample.frames[i].method, sample.frames[i].lineno));
  }
  builder_.add(path_.data(), path_.size(), sample.state, builder_.internThread(sample.thread_name));
}

void TreeRecorder::addJvmti(const jvmtiFrameInfo *frames, jint depth, CctState state, const char *name) {
  path_.clear();
  if (depth <= 0)
    path_.push_back(CctFrame{CctKind::NativeCode, 0, 0});
  if (depth >= kMaxSampledFrames)
    path_.push_back(CctFrame{CctKind::Truncated, 0, 0});
  for (jint i = depth; i-- > 0;)
    path_.push_back(frame(frames[i].method, frames[i].location));
  builder_.add(path_.data(), path_.size(), state, builder_.internThread(name != nullptr ? name : ""));
}
