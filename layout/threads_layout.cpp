/*
 * Packs an analysis of threads and findings into three byte sections and unpacks them again.
 * Building interns the stack frames' classes and methods first, so that the findings can carry
 * small method ids in place of names. Reading goes the same way round: the symbol table is decoded
 * before the findings, whose frames take their names from it. The writers and readers mirror one
 * another field by field with no tags between, so a field added, dropped or moved on one side must
 * change on the other too.
 */
#include "threads_layout.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "byteorder.h"
#include "snapshot_util.h"

namespace {

// A section being written: each field gets its room as it comes.
class SectionOutBuffer {
public:
  // Keeps a reference and empties the vector, so the caller's vector must outlive this object and
  // loses what it held.
  explicit SectionOutBuffer(std::vector<char> &bytes) : bytes_(bytes) { bytes_.clear(); }

  void u8(unsigned v) { bytes_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    // The comma expression copies the word and then yields 4, the byte count put expects. The word
    // keeps this host's byte order.
    put(4, [v](char *p) { return (std::memcpy(p, &v, 4), 4); });
  }
  void jint(int v) {
    put(4, [v](char *p) { return UT_WriteJInt(p, v); });
  }
  // Capping cannot pass off a short list as whole: entries take at least a byte, so a list longer
  // than INT_MAX makes fits() false.
  void count(size_t n) { jint(n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n)); }
  void jtime(int64_t v) {
    // A negative time is stored as 0, so callers that must tell "unknown" from 0 need a flag or a
    // shifted value.
    put(8, [v](char *p) { return UT_WriteJTime(p, v < 0 ? 0 : v); });
  }
  void text(const std::string &t) {
    // Texts longer than a text field holds are cut, as UT_WriteString cuts them.
    put(2 + std::min<size_t>(t.size(), UT_MAX_STRING_LENGTH), [&t](char *p) { return UT_WriteString(p, t.c_str()); });
  }
  bool fits() const { return bytes_.size() <= static_cast<size_t>(INT_MAX); }

private:
  // Grows the vector by the most a field can take, lets write fill it, then cuts it to the length
  // write returns: from 10 bytes, a field with room for 4 that uses 2 goes to 14 and back to 12.
  // The pointer is taken after the first resize, which may move the bytes. A write that exceeds
  // most would run past the end.
  template <class Write> void put(size_t most, Write write) {
    size_t at = bytes_.size();
    bytes_.resize(at + most);
    bytes_.resize(at + static_cast<size_t>(write(bytes_.data() + at)));
  }
  std::vector<char> &bytes_;
};

// Flags of a thread-list entry and of a finding's thread; 1 and 2 alike.
enum ThreadFlags : unsigned { kDaemon = 1, kSystem = 2 };
// Bit 4 means one thing in a thread-list entry and another in a finding's thread, so flags make
// sense only to the reader of their own section.
enum ListFlags : unsigned { kCpuKnown = 4 };
enum ViewFlags : unsigned { kWaits = 4, kSynchronizer = 8, kHoldsSynchronizers = 16 };

// The frames' classes and methods as a profile of no counts, and each
// frame's method id as buildSymbolTable numbers them.
class FrameSymbols {
public:
  explicit FrameSymbols(const std::vector<Finding> &findings) {
    for (const Finding &f : findings)
      for (const ThreadView &t : f.threads)
        for (const StackFrame &frame : t.frames) {
          uint32_t cls = profile_.internClass(frame.cls, frame.source);
          if (cls != kNoEntry)
            profile_.internMethod(cls, frame.method, "", 0, 0);
        }
    // Ids run from 1 through the classes in order and through the methods within a class: classes
    // with 2 and 3 methods get 1, 2 and 3, 4, 5. The order must stay that of buildSymbolTable, or
    // frames would be read back under other methods' names.
    int next = 1;
    for (const ProfileClass &c : profile_.classes)
      for (uint32_t m : c.methods)
        ids_[key(c.name, profile_.methods[m].name)] = next++;
  }
  const Profile &profile() const { return profile_; }
  // Numbering starts at 1, which leaves 0 for a frame whose method was not interned.
  int id(const StackFrame &frame) const {
    auto found = ids_.find(key(frame.cls, frame.method));
    return found != ids_.end() ? found->second : 0;
  }

private:
  // The zero byte keeps the two names apart: without it "ab" with "c" and "a" with "bc" would
  // share a key.
  static std::string key(const std::string &cls, const std::string &method) { return cls + '\0' + method; }
  Profile profile_;
  std::map<std::string, int> ids_;
};

void writeThreadsList(const std::vector<ThreadListEntry> &threads, SectionOutBuffer &out) {
  out.count(threads.size());
  for (const ThreadListEntry &t : threads) {
    out.jtime(t.id);
    out.text(t.name);
    out.u8(static_cast<unsigned>(t.state));
    // The flag tells a measured CPU time of 0 from an unknown one, as both are stored as 0.
    out.u8((t.daemon ? kDaemon : 0u) | (t.system ? kSystem : 0u) | (t.cpu_ns >= 0 ? kCpuKnown : 0u));
    out.jtime(t.start_ms);
    out.jtime(t.end_ms);
    out.jtime(t.cpu_ns >= 0 ? t.cpu_ns : 0);
  }
}

void writeFindings(const std::vector<Finding> &findings, const FrameSymbols &symbols, SectionOutBuffer &out) {
  out.count(findings.size());
  for (const Finding &f : findings) {
    out.u8(static_cast<unsigned>(f.kind));
    out.jtime(f.when_ms);
    out.jint(static_cast<int>(std::min<uint32_t>(f.seconds, INT_MAX)));
    out.text(f.place);
    out.count(f.threads.size());
    for (const ThreadView &t : f.threads) {
      out.jtime(t.id);
      out.text(t.name);
      out.u8(static_cast<unsigned>(t.state));
      out.u8((t.daemon ? kDaemon : 0u) | (t.system ? kSystem : 0u) | (t.waits ? kWaits : 0u) |
             (t.waits && t.waiting_for.synchronizer ? kSynchronizer : 0u) |
             (t.synchronizers.empty() ? 0u : kHoldsSynchronizers));
      // A thread that does not wait still writes a zero hash and an empty class, because the
      // reader takes both fields whatever the flags say.
      out.u32(t.waits ? t.waiting_for.hash : 0);
      out.text(t.waits ? t.waiting_for.cls : "");
      // Shifted by one so that 0 can mean no owner: owner 0 is written as 1, and -1 as 0.
      out.jtime(t.owner >= 0 ? t.owner + 1 : 0);
      out.count(t.frames.size());
      for (const StackFrame &frame : t.frames) {
        out.jint(symbols.id(frame));
        // Shifted by two, since lines down to -2 carry meaning: -2 becomes 0, -1 becomes 1 and 42
        // becomes 44. Anything lower is written as 1 and so reads back as -1.
        out.jint(frame.line < -2 ? 1 : frame.line + 2);
        out.count(frame.locked.size());
        for (const LockRef &lock : frame.locked) {
          out.u32(lock.hash);
          out.text(lock.cls);
        }
      }
      // This list is left out altogether when empty; kHoldsSynchronizers, set above from the same
      // test, tells the reader whether to expect it.
      if (!t.synchronizers.empty()) {
        out.count(t.synchronizers.size());
        for (const LockRef &lock : t.synchronizers) {
          out.u32(lock.hash);
          out.text(lock.cls);
        }
      }
    }
  }
}

Snap_SectionReader readerOf(const SectionBytes &s) { return Snap_SectionReader(s.data, s.data + s.size, s.swap); }

bool damaged(std::string &problem, const char *section) {
  problem = std::string("damaged ") + section + " section";
  return false;
}

// A text field as a string; empty once the reader has failed.
std::string textOf(Snap_SectionReader &r) {
  char *t = r.text();
  std::string s = t != nullptr ? t : "";
  std::free(t);
  return s;
}

bool stateOf(unsigned v, ThreadState &out) {
  // Checked before the cast, so a damaged byte never becomes a state. Ended is the upper bound: an
  // enumerator placed after it would be refused here.
  if (v > static_cast<unsigned>(ThreadState::Ended))
    return false;
  out = static_cast<ThreadState>(v);
  return true;
}

// The fields a thread-list entry and a finding's thread begin with: id,
// name, state and flags. False for a state no thread has.
template <class Thread> bool readThreadHead(Snap_SectionReader &r, Thread &t, unsigned &flags) {
  t.id = r.jtime();
  t.name = textOf(r);
  if (!stateOf(r.u8(), t.state))
    return false;
  flags = r.u8();
  t.daemon = (flags & kDaemon) != 0;
  t.system = (flags & kSystem) != 0;
  return true;
}

bool readThreadsList(const SectionBytes &section, std::vector<ThreadListEntry> &out) {
  Snap_SectionReader r = readerOf(section);
  size_t n = r.count();
  // Testing the reader on each round stops the loop soon after the bytes run out, however large a
  // count a damaged section claims.
  for (size_t i = 0; i < n && r.ok(); ++i) {
    ThreadListEntry t;
    unsigned flags = 0;
    if (!readThreadHead(r, t, flags))
      return false;
    t.start_ms = r.jtime();
    t.end_ms = r.jtime();
    t.cpu_ns = r.jtime();
    if ((flags & kCpuKnown) == 0)
      t.cpu_ns = -1;
    out.push_back(std::move(t));
  }
  // Bytes left over after the last entry also make the section damaged.
  return r.atEnd();
}

// A frame's names from the symbol table.
void nameFrame(const SymbolTable &symbols, int method_id, StackFrame &frame) {
  // An id the table does not know gives "?" names and no source; the finding is still read.
  const SymbolTable::Method *m = symbols.method(method_id);
  frame.cls = m != nullptr ? symbols.className(symbols.classOf(*m)) : "?";
  frame.method = m != nullptr ? symbols.methodName(*m) : "?";
  frame.source = m != nullptr ? symbols.sourceName(symbols.classOf(*m)) : "";
}

bool readThreadView(Snap_SectionReader &r, const SymbolTable &symbols, ThreadView &t) {
  unsigned flags = 0;
  if (!readThreadHead(r, t, flags))
    return false;
  t.waits = (flags & kWaits) != 0;
  t.waiting_for.synchronizer = (flags & kSynchronizer) != 0;
  t.waiting_for.hash = r.u32();
  t.waiting_for.cls = textOf(r);
  // Undoes the writer's shift: a stored 0 becomes -1, no owner.
  t.owner = r.jtime() - 1;
  size_t frames = r.count();
  for (size_t k = 0; k < frames && r.ok(); ++k) {
    StackFrame frame;
    nameFrame(symbols, r.jint(), frame);
    // Below 0 is no line this writer writes: unknown.
    const int line = r.jint();
    frame.line = line < 0 ? -1 : line - 2;
    size_t locked = r.count();
    for (size_t l = 0; l < locked && r.ok(); ++l) {
      LockRef lock;
      lock.hash = r.u32();
      lock.cls = textOf(r);
      frame.locked.push_back(std::move(lock));
    }
    t.frames.push_back(std::move(frame));
  }
  if ((flags & kHoldsSynchronizers) != 0) {
    size_t held = r.count();
    // Written only when there is one at least.
    if (held == 0)
      return false;
    for (size_t l = 0; l < held && r.ok(); ++l) {
      LockRef lock;
      // Not stored per lock: membership in this list is what marks it as a synchronizer.
      lock.synchronizer = true;
      lock.hash = r.u32();
      lock.cls = textOf(r);
      t.synchronizers.push_back(std::move(lock));
    }
  }
  return r.ok();
}

bool readFindings(const SectionBytes &section, const SymbolTable &symbols, std::vector<Finding> &out) {
  Snap_SectionReader r = readerOf(section);
  size_t n = r.count();
  for (size_t i = 0; i < n && r.ok(); ++i) {
    Finding f;
    unsigned kind = r.u8();
    // Both ends are tested, as the kinds need not start at 0.
    if (kind < static_cast<unsigned>(FindingKind::Deadlock) || kind > static_cast<unsigned>(FindingKind::LockOrder))
      return false;
    f.kind = static_cast<FindingKind>(kind);
    f.when_ms = r.jtime();
    f.seconds = static_cast<uint32_t>(r.count());
    f.place = textOf(r);
    size_t threads = r.count();
    for (size_t t = 0; t < threads && r.ok(); ++t) {
      ThreadView view;
      if (!readThreadView(r, symbols, view))
        return false;
      f.threads.push_back(std::move(view));
    }
    out.push_back(std::move(f));
  }
  return r.atEnd();
}

}  // namespace

bool buildThreadsSections(const ThreadsAnalysis &analysis, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                          ThreadsSections &out) {
  // Must come before writeFindings, which looks up the ids given here. If the symbol table cannot
  // be built, the other two vectors are left untouched.
  FrameSymbols symbols(analysis.findings);
  if (!buildSymbolTable(symbols.profile(), run, times, out.symbols))
    return false;
  SectionOutBuffer threads(out.threads), findings(out.findings);
  writeThreadsList(analysis.threads, threads);
  writeFindings(analysis.findings, symbols, findings);
  // The store takes sizes as int, so the sections must stay within INT_MAX together as well as
  // singly.
  return threads.fits() && findings.fits() &&
         out.symbols.size() + out.threads.size() + out.findings.size() <= static_cast<size_t>(INT_MAX);
}

bool writeThreadsSnapshot(const ThreadsSections &sections, const SnapshotPlace &place, std::string &name,
                          std::string &problem) {
  // These entries only point into sections, which must stay unchanged until writeSnapshot returns.
  std::vector<SectionOut> out = {
      {UT_SECTION_SYMBOL_TABLE, "SymbolTable", sections.symbols.data(), sections.symbols.size()},
      {kThreadsSectionType, "Threads", sections.threads.data(), sections.threads.size()},
      {kFindingsSectionType, "Findings", sections.findings.data(), sections.findings.size()},
      {UT_SECTION_VIEWER_INFO, "Viewer Info", nullptr, 0},
  };
  return writeSnapshot(kThreadsSnapshotKind, out, place, name, problem);
}

// On failure, out may already hold the parts decoded before the damaged one.
bool readThreadsSections(const SectionBytes &symbols, const SectionBytes &threads, const SectionBytes &findings,
                         ThreadsReading &out, std::string &problem) {
  if (!readSymbolTable(symbols, out.symbols, problem))
    return false;
  if (!readThreadsList(threads, out.analysis.threads))
    return damaged(problem, "Threads");
  if (!readFindings(findings, out.symbols, out.analysis.findings))
    return damaged(problem, "Findings");
  return true;
}

bool isThreadsSnapshot(const SnapshotReading &file) {
  // Decided by the sections present, not by the snapshot's kind.
  return file.has(kThreadsSectionType) && file.has(kFindingsSectionType);
}

bool readThreadsSnapshot(const SnapshotReading &file, ThreadsReading &out, std::string &problem) {
  SectionBytes parts[3];
  // The order here is the order in which parts are passed on below. The parts point into the
  // mapping, so the file has to stay open while they are decoded.
  const int types[3] = {UT_SECTION_SYMBOL_TABLE, kThreadsSectionType, kFindingsSectionType};
  for (int i = 0; i < 3; ++i)
    if (!file.section(types[i], parts[i], problem))
      return false;
  return readThreadsSections(parts[0], parts[1], parts[2], out, problem);
}
