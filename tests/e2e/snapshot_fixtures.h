/* Snapshot files for the vtsnap tests: one profile (app.Main.hot hottest,
   then lib.Util.helper, then app.Main.main) as a big-endian host lays it
   out, made byte by byte here, and as this host writes it through the
   library; flat (kind 0) or with a calling-context tree (kind 1). */
#ifndef VT_E2E_SNAPSHOT_FIXTURES_H
#define VT_E2E_SNAPSHOT_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "general_string.h"
#include "profile_cct.h"
#include "profile_layout.h"
#include "run.h"

namespace vtsnap_fixtures {

using vttest::runProcess;
using vttest::RunResult;

inline const std::string kVtsnap = VT_E2E_BIN "/vtsnap";

// Fields in the order and width a big-endian writer gives them.
struct BigEndian {
  std::string b;
  void u8(unsigned v) { b += static_cast<char>(v & 0xFF); }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void text(const std::string &s) {
    u16(static_cast<unsigned>(s.size()));
    b += s;
  }
  void jshort(int v) {
    if (v > 127) {
      u8(0x80 | (v >> 8));
      u8(v);
    } else {
      u8(v);
    }
  }
  void jint(int v) {
    if (v > 32767) {
      u16(0x8000 | (v >> 16));
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
    }
  }
  void jtime(int64_t v) {
    if (v > 2147483647) {
      u32(0x80000000u | static_cast<uint32_t>(v >> 32));
      u32(static_cast<uint32_t>(v));
    } else {
      u32(static_cast<uint32_t>(v < 0 ? 0 : v));
    }
  }
  void pad8() {
    while (b.size() % 8 != 0)
      u8(0);
  }
};

// The profile every fixture holds: app.Main.hot hottest, then main.
struct Method {
  int id;
  const char *name, *signature;
  int start, lines;
  int64_t self, total;
};
struct Class {
  int id;
  const char *name, *source;
  std::vector<Method> methods;
};
inline const std::vector<Class> kClasses = {
    {1,
     "app.Main",
     "Main.java",
     {{1, "main", "([Ljava/lang/String;)V", 10, 7, 2, 40}, {2, "hot", "(J)J", 30, 4, 35, 35}}},
    {2, "lib.Util", "", {{3, "helper", "()I", 0, 0, 3, 3}}},
};

// The tree of the same profile, taken by line in elapsed time, with the
// snapshot's method ids: main (line 12) calls hot at two lines and helper,
// which waits; the thread "worker" holds the waiting samples.
inline CctTree fixtureTree() {
  CctTree t;
  t.info.way = SamplingWay::Async;
  t.info.measurement = Measurement::Elapsed;
  t.info.granularity = Granularity::Line;
  t.info.interval_us = 10000;
  t.info.flags = kCctFlagInlinedFramesKept;
  t.info.samples = 40;
  t.info.rounds = 41;
  t.info.unsampled_threads = 2;
  auto node = [&](uint32_t parent, uint32_t method, int32_t line, uint64_t total, CctState state, uint64_t self) {
    CctNode n;
    n.parent = parent;
    n.method = method;
    n.line = line;
    n.kind = parent == kCctNoParent ? CctKind::Root : CctKind::Method;
    n.total = total;
    n.self[static_cast<size_t>(state)] = self;
    t.nodes.push_back(n);
  };
  node(kCctNoParent, 0, 0, 40, CctState::Running, 0);
  node(0, 1, 12, 40, CctState::Running, 2);
  node(1, 2, 31, 30, CctState::Running, 30);
  node(1, 2, 32, 5, CctState::Running, 5);
  node(1, 3, 0, 3, CctState::Waiting, 3);
  t.threads.resize(2);
  t.threads[0].name = "main";
  t.threads[0].self[static_cast<size_t>(CctState::Running)] = 37;
  t.threads[1].name = "worker";
  t.threads[1].self[static_cast<size_t>(CctState::Waiting)] = 3;
  return t;
}

// A "CCT Node" section as a big-endian host writes it.
inline std::string bigEndianCct(const CctTree &t) {
  BigEndian b;
  auto u64 = [&](uint64_t v) {
    b.u32(static_cast<uint32_t>(v >> 32));
    b.u32(static_cast<uint32_t>(v));
  };
  b.u32(static_cast<uint32_t>(t.info.way));
  b.u32(static_cast<uint32_t>(t.info.measurement));
  b.u32(static_cast<uint32_t>(t.info.granularity));
  b.u32(t.info.interval_us);
  b.u32(t.info.flags);
  b.u32(static_cast<uint32_t>(t.nodes.size()));
  b.u32(static_cast<uint32_t>(t.threads.size()));
  b.u32(t.info.node_cap);
  u64(t.info.samples);
  u64(t.info.rounds);
  u64(t.info.lost);
  u64(t.info.unsampled_threads);
  for (const CctNode &n : t.nodes) {
    b.u32(n.parent);
    b.u32(n.method);
    b.u32(static_cast<uint32_t>(n.line));
    b.u16(static_cast<unsigned>(n.kind));
    b.u16(0);
    u64(n.total);
    for (uint64_t s : n.self)
      u64(s);
  }
  for (const CctThread &th : t.threads) {
    for (uint64_t s : th.self)
      u64(s);
    std::string name = th.name;
    name.resize(kCctThreadNameSize, '\0');
    b.b += name;
  }
  return b.b;
}

// A whole snapshot as a big-endian host writes it: flat (with a negative
// count of methods in "Method Data" and none after it when told), or of
// kind 1 with the "CCT Node" bytes cct in place of the method data.
inline std::string bigEndianSnapshot(int identifier = 2, const std::vector<Class> &classes = kClasses,
                                     int interval = 10, bool negative_count = false,
                                     const std::string *cct = nullptr) {
  BigEndian sym, md, li;
  // Run information, times.
  sym.text("veltraagent 0.1.0");
  sym.u32(0);
  sym.text("C");
  sym.text("bighost");
  sym.u32(1000000000);
  sym.text("AIX");
  sym.u8(7);
  sym.text("ppc64");
  sym.jtime(1700000000);
  sym.u16(0);
  sym.text("Main");
  sym.jtime(1700000000000);
  sym.jtime(1700000000100);
  sym.jtime(1700000001100);
  sym.jint(static_cast<int>(classes.size()));
  int methods = 0;
  for (const Class &c : classes) {
    sym.u16(c.id);
    sym.jtime(c.id);
    sym.text(c.name);
    sym.text(c.source);
    sym.jint(0);
    sym.jshort(static_cast<int>(c.methods.size()));
    for (const Method &m : c.methods) {
      sym.jint(m.id);
      sym.u16(c.id);
      sym.text(m.name);
      sym.text(m.signature);
      ++methods;
    }
  }
  md.jint(interval);
  md.jtime(41);
  md.jtime(40);
  md.jint(negative_count ? -1 : methods);
  li.jint(methods);
  for (const Class &c : classes)
    for (const Method &m : c.methods) {
      if (!negative_count) {
        md.jint(m.id);
        md.jtime(m.self);
        md.jtime(m.total);
      }
      li.jint(m.id);
      li.jshort(m.lines);
      li.jint(m.start);
    }

  if (cct != nullptr)
    md.b = *cct;
  const BigEndian *data[4] = {&sym, &md, &li, nullptr};
  const int types[4] = {1, cct != nullptr ? 3 : 15, 2, 4};
  const char *names[4] = {"SymbolTable", cct != nullptr ? "CCT Node" : "Method Data", "Line Info", "Viewer Info"};
  BigEndian f;
  uint32_t total = static_cast<uint32_t>(sym.b.size() + md.b.size() + li.b.size());
  f.u32(0xCABE6DFE);
  f.u32(identifier);
  f.u32(0);
  f.u32(total);
  f.u32(4);
  f.u32(4);
  uint32_t offset = 208;
  for (int i = 0; i < 4; ++i) {
    uint32_t size = data[i] != nullptr ? static_cast<uint32_t>(data[i]->b.size()) : 0;
    f.u32(0);  // big-endian mark
    f.u32(types[i]);
    f.u32(1);
    f.u32(offset);
    f.u32(size);
    std::string name(names[i]);
    name.resize(12, '\0');
    f.b += name;
    f.u32(0);
    offset += (size + 7) / 8 * 8;
  }
  f.b.resize(208, '\0');
  for (int i = 0; i < 3; ++i) {
    f.b += data[i]->b;
    f.pad8();
  }
  return f.b;
}

inline RunResult vtsnap(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {kVtsnap};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, {}, "/");
}

// The output with the line naming the file left out.
inline std::string withoutPath(const std::string &out) {
  std::string result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Snapshot     ", 0) != 0)
      result += line + "\n";
  return result;
}

// The same profile as this host writes it, through the library: flat, or
// of kind 1 with tree.
inline std::string littleEndianSnapshot(const std::string &dir, const CctTree *tree = nullptr) {
  Profile p;
  for (const Class &c : kClasses) {
    uint32_t ci = p.internClass(c.name, c.source);
    for (const Method &m : c.methods) {
      uint32_t mi = p.internMethod(ci, m.name, m.signature, m.start, m.lines);
      p.methods[mi].self = static_cast<uint64_t>(m.self);
      p.methods[mi].total = static_cast<uint64_t>(m.total);
    }
  }
  p.samples = 40;
  p.rounds = 41;
  p.interval_ms = 10;
  auto copy = [](const char *s) { return UT_strAlloc(s, __FILE__, __LINE__); };
  Snap_RunInfo run;
  run.version = copy("veltraagent 0.1.0");
  run.locale = copy("C");
  run.name = copy("bighost");
  run.speed = 1000000000;
  run.os = copy("AIX");
  run.os_version = 7;
  run.machine = copy("ppc64");
  run.date = 1700000000;
  run.application = copy("Main");
  Snap_SnapshotTimes times;
  times.vmStartTime = 1700000000000;
  times.clearTime = 1700000000100;
  times.currentTime = 1700000001100;
  std::string name, problem;
  if (tree != nullptr) {
    // The writer takes the profile's method indices, numbered from 0.
    CctTree indexed = *tree;
    for (CctNode &n : indexed.nodes)
      if (n.kind == CctKind::Method)
        n.method -= 1;
    EXPECT_TRUE(writeTreeSnapshot(p, indexed, run, times, dir.c_str(), "tree", "", name, problem)) << problem;
  } else {
    ProfileSections sections;
    EXPECT_TRUE(buildProfileSections(p, run, times, sections));
    EXPECT_TRUE(writeProfileSnapshot(sections, dir.c_str(), "little", "", name, problem)) << problem;
  }
  return name;
}

}  // namespace vtsnap_fixtures

#endif
