/*
 * Works on thread snapshots alone: it follows owner ids to find deadlock cycles, decides whether a
 * waiting thread holds a lock of the program's, and turns findings into text shaped like a thread
 * dump. formatFinding chooses the layout by kind, and the layouts share the helpers for locks,
 * thread headings and stacks. Nothing is remembered between calls, so results depend only on the
 * arguments.
 */
#include "threads_model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

namespace {

std::string lockText(const LockRef &lock) {
  // The text needs 11 bytes: "0x", eight digits and the terminator. Hash 0x1a2b prints as
  // 0x00001a2b.
  char hash[16];
  std::snprintf(hash, sizeof hash, "0x%08" PRIx32, lock.hash);
  return std::string("<") + hash + "> (a " + lock.cls + ")";
}

std::string threadLine(const ThreadView &t) {
  std::string line = "\"" + t.name + "\" #" + std::to_string(t.id) + (t.daemon ? " daemon" : "") + "\n";
  return line + "   java.lang.Thread.State: " + threadStateText(t.state) + "\n";
}

// What the innermost frame does with the lock the thread waits for.
const char *waitVerb(const ThreadView &t) {
  switch (t.state) {
  case ThreadState::Blocked:
    return "waiting to lock";
  case ThreadState::Parked:
  case ThreadState::TimedParked:
    // With the space stackText adds, two spaces precede the lock, as in HotSpot's own dumps.
    return "parking to wait for ";
  default:
    return "waiting on";
  }
}

// With waits false the waiting line is left out: in a lock-order finding waiting_for names a lock
// that was taken, not one being waited for.
std::string stackText(const ThreadView &t, bool waits = true) {
  std::string text;
  for (size_t i = 0; i < t.frames.size(); ++i) {
    const StackFrame &f = t.frames[i];
    text += "\tat " + frameText(f) + "\n";
    // The wait belongs to the innermost frame, so a thread with no frames shows no waiting line.
    if (i == 0 && waits && t.waits)
      text += std::string("\t- ") + waitVerb(t) + " " + lockText(t.waiting_for) + "\n";
    for (const LockRef &lock : f.locked)
      text += "\t- locked " + lockText(lock) + "\n";
  }
  if (!t.synchronizers.empty()) {
    text += "\n   Locked ownable synchronizers:\n";
    for (const LockRef &lock : t.synchronizers)
      text += "\t- " + lockText(lock) + "\n";
  }
  return text;
}

std::string deadlockText(const Finding &f) {
  std::string text = "Found one Java-level deadlock of " + std::to_string(f.threads.size()) +
                     " threads:\n=============================\n";
  for (const ThreadView &t : f.threads) {
    // The owner is looked up by id among the finding's own threads; one that is not there prints
    // as "?".
    const ThreadView *owner = nullptr;
    for (const ThreadView &o : f.threads)
      if (o.id == t.owner)
        owner = &o;
    text += "\"" + t.name + "\":\n  " +
            (t.waiting_for.synchronizer ? "waiting for ownable synchronizer " : "waiting to lock monitor ") +
            lockText(t.waiting_for) + ",\n  which is held by \"" + (owner != nullptr ? owner->name : "?") + "\"\n";
  }
  text += "\nJava stack information for the threads listed above:\n"
          "===================================================\n";
  for (const ThreadView &t : f.threads)
    text += threadLine(t) + stackText(t) + "\n";
  return text;
}

std::string lockOrderText(const Finding &f) {
  std::string text = "Found a potential deadlock of " + std::to_string(f.threads.size()) +
                     " locks, from the order threads took them:\n=============================\n";
  for (size_t i = 0; i < f.threads.size(); ++i) {
    const ThreadView &t = f.threads[i];
    // The lock held is the one the previous edge took. Adding the size before subtracting keeps
    // the unsigned index from wrapping: with two threads, entry 0 gives (0 + 2 - 1) % 2 = 1, the
    // last one.
    const ThreadView &before = f.threads[(i + f.threads.size() - 1) % f.threads.size()];
    text += "\"" + t.name + "\":\n  took lock " + lockText(t.waiting_for) + " holding " + lockText(before.waiting_for) +
            ",\n  at " + (t.frames.empty() ? "?" : frameText(t.frames[0])) + "\n";
  }
  text += "\nJava stack information for the threads listed above:\n"
          "===================================================\n";
  for (const ThreadView &t : f.threads)
    text += threadLine(t) + stackText(t, false) + "\n";
  return text;
}

}  // namespace

const char *threadStateText(ThreadState state) {
  switch (state) {
  case ThreadState::Running:
    return "RUNNABLE";
  case ThreadState::Blocked:
    return "BLOCKED (on object monitor)";
  case ThreadState::Waiting:
    return "WAITING (on object monitor)";
  case ThreadState::TimedWaiting:
    return "TIMED_WAITING (on object monitor)";
  case ThreadState::Parked:
    return "WAITING (parking)";
  case ThreadState::TimedParked:
    return "TIMED_WAITING (parking)";
  case ThreadState::Sleeping:
    return "TIMED_WAITING (sleeping)";
  case ThreadState::New:
    return "NEW";
  case ThreadState::Ended:
    return "TERMINATED";
  }
  // Reached only by a value that is none of the enumerators.
  return "UNKNOWN";
}

// Follows owners from each thread in turn, marking threads with the number of the walk, so each is
// marked once. With owners 1 -> 2 -> 3 -> 2, the first walk marks all three and stops back at
// thread 2, giving the cycle 2, 3; thread 1 only leads into it and is left out.
std::vector<std::vector<size_t>> findCycles(const std::vector<ThreadView> &threads) {
  std::unordered_map<int64_t, size_t> by_id;
  // If an id occurs twice, emplace keeps the first index.
  for (size_t i = 0; i < threads.size(); ++i)
    by_id.emplace(threads[i].id, i);
  // The walk that first reached each thread; 0 not yet reached.
  std::vector<size_t> walk(threads.size(), 0);
  std::vector<std::vector<size_t>> cycles;
  for (size_t start = 0; start < threads.size(); ++start) {
    size_t i = start;
    while (walk[i] == 0) {
      walk[i] = start + 1;
      auto next = threads[i].owner >= 0 ? by_id.find(threads[i].owner) : by_id.end();
      if (next == by_id.end())
        break;
      i = next->second;
    }
    // A walk ending on an earlier walk's mark found nothing new. One that broke off at a thread
    // without a listed owner still bears its own mark, so the owner has to be tested as well.
    if (walk[i] != start + 1 || threads[i].owner < 0 || by_id.count(threads[i].owner) == 0)
      continue;
    // i lies on a cycle this walk closed.
    std::vector<size_t> cycle;
    // The walk has already found the owner of each thread on the cycle, so by_id[] adds no entry
    // here.
    size_t j = i;
    do {
      cycle.push_back(j);
      j = by_id[threads[j].owner];
    } while (j != i);
    // Starting at the lowest id makes the result independent of the order of the input: 7, 3, 5
    // becomes 3, 5, 7.
    auto lowest = std::min_element(cycle.begin(), cycle.end(),
                                   [&threads](size_t a, size_t b) { return threads[a].id < threads[b].id; });
    std::rotate(cycle.begin(), lowest, cycle.end());
    cycles.push_back(std::move(cycle));
  }
  return cycles;
}

// The dot in each prefix matters: "javax.swing.Timer" does not count as a library class here.
bool isLibraryClass(const std::string &cls) {
  return cls.rfind("java.", 0) == 0 || cls.rfind("jdk.", 0) == 0 || cls.rfind("sun.", 0) == 0;
}

bool holdsProgramLock(const ThreadView &view) {
  // Object.wait gives up the monitor it waits on, so that one does not count as held; a thread
  // blocked on entry gets no such exception.
  const bool in_wait = view.waits && (view.state == ThreadState::Waiting || view.state == ThreadState::TimedWaiting);
  for (uint32_t hash : view.program_monitors)
    if (!in_wait || hash != view.waiting_for.hash)
      return true;
  // A held ReentrantLock appears under its inner class in java.util.concurrent.locks, hence the
  // exception for that package.
  for (const LockRef &lock : view.synchronizers)
    if (!isLibraryClass(lock.cls) || lock.cls.rfind("java.util.concurrent.locks.", 0) == 0)
      return true;
  return false;
}

// The native mark is tested first, so it wins even when a source name is known. A known file
// without a line prints the file name alone.
std::string frameText(const StackFrame &frame) {
  std::string where;
  if (frame.line == -2)
    where = "Native Method";
  else if (frame.source.empty())
    where = "Unknown Source";
  else if (frame.line < 0)
    where = frame.source;
  else
    where = frame.source + ":" + std::to_string(frame.line);
  return frame.cls + "." + frame.method + "(" + where + ")";
}

std::string formatFinding(const Finding &f) {
  if (f.kind == FindingKind::Deadlock)
    return deadlockText(f);
  if (f.kind == FindingKind::LockOrder)
    return lockOrderText(f);
  std::string text;
  if (f.kind == FindingKind::Stall)
    text = "Found a thread stalled for " + std::to_string(f.seconds) + " s:\n";
  else
    text = "Found a thread waiting while it holds a lock, at " + f.place + ":\n";
  for (const ThreadView &t : f.threads) {
    text += threadLine(t);
    // The owner is given by number because a stall finding carries only the stalled thread, not
    // its owner's name.
    if (f.kind == FindingKind::Stall && t.waits && t.owner >= 0)
      text += "   (the lock it waits for is held by thread #" + std::to_string(t.owner) + ")\n";
    text += stackText(t);
  }
  return text + "\n";
}
