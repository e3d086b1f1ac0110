// vtsnap's peak resident memory on large files, less its peak on a tiny
// snapshot measured in the same run (the constant), over the file's size:
// aim at most 2. The files: a sparse 1 GiB file that is no snapshot, and
// snapshots of every kind made through the writing paths, each with many
// small records (the layouts' densest): a flat profile, a profile with a
// calling-context tree, a heap snapshot and a coverage snapshot. Each view
// runs on the file it reads.
// Usage: vt_vtsnap_memory_bench [methods] [--keep=DIR] [--against=VTSNAP]
// (--keep leaves the crafted files in DIR, to compare outputs; --against
// runs every view with another vtsnap too, say an earlier build, and
// prints its figures and the processor time of this one over its).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "coverage_layout.h"
#include "heap_layout.h"
#include "profile.h"
#include "profile_cct.h"
#include "profile_layout.h"
#include "sample_run.h"

namespace {

// What a run of vtsnap cost.
struct Cost {
  long peak = -1;  // resident kilobytes at most; -1 when it could not run or failed
  double seconds = 0;  // processor time, user and system
};

// The cost of vtsnap (the built one, or exe) run on args, output discarded.
Cost costOf(const std::vector<std::string> &args, bool must_succeed, const char *exe = VT_VTSNAP_EXE) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> argv{const_cast<char *>(exe)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      (must_succeed && WEXITSTATUS(status) != 0) || WEXITSTATUS(status) == 127)
    return {};
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The run and times every crafted snapshot carries.
struct SampleRun {
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  SampleRun() { fillRun(run, times); }
};

[[noreturn]] void cannot(const char *what, const std::string &problem) {
  std::fprintf(stderr, "cannot make the crafted %s snapshot: %s\n", what, problem.c_str());
  std::exit(1);
}

// methods one-letter methods "m<i>()V" in classes "c<i / 100>" of 100.
Profile craftedProfile(uint32_t methods) {
  Profile p;
  uint32_t cls = 0;
  for (uint32_t i = 0; i < methods; ++i) {
    if (i % 100 == 0)
      cls = p.internClass("c" + std::to_string(i / 100), "");
    p.internMethod(cls, "m" + std::to_string(i), "()V", 0, 0);
  }
  p.rounds = 1;
  p.interval_ms = 10;
  return p;
}

// A flat profile of those methods, each on a stack of its own.
std::string flatSnapshot(const std::string &dir, uint32_t methods) {
  Profile p = craftedProfile(methods);
  for (uint32_t m = 0; m < methods; ++m)
    p.addStack(&m, 1);
  const SampleRun sample;
  ProfileSections sections;
  std::string name, problem;
  if (!buildProfileSections(p, sample.run, sample.times, sections) ||
      !writeProfileSnapshot(sections, dir.c_str(), "flat", nullptr, name, problem))
    cannot("flat", problem);
  return name;
}

// A profile with a calling-context tree of those methods: each sampled
// under the method of its thousand, on one of eight threads.
std::string treeSnapshot(const std::string &dir, uint32_t methods) {
  Profile p = craftedProfile(methods);
  CctBuilder b(2 * methods + 1024);
  uint32_t threads[8];
  for (uint32_t t = 0; t < 8; ++t)
    threads[t] = b.internThread("worker-" + std::to_string(t));
  for (uint32_t m = 0; m < methods; ++m) {
    const CctFrame frames[2] = {{CctKind::Method, m / 1000, 0}, {CctKind::Method, m, 0}};
    b.add(frames, 2, CctState::Running, threads[m % 8]);
  }
  b.tree().info.samples = methods;
  b.tree().info.rounds = methods;
  b.tree().info.interval_us = 10000;
  const SampleRun sample;
  std::string name, problem;
  if (!writeTreeSnapshot(p, b.tree(), sample.run, sample.times, dir.c_str(), "tree", nullptr, name, problem))
    cannot("tree", problem);
  return name;
}

// A heap snapshot of as many sites as methods / 4, each allocating in a
// class of its own below a stack of four of the methods.
std::string heapSnapshot(const std::string &dir, uint32_t methods) {
  Profile p = craftedProfile(methods);
  HeapData d;
  d.info.flags = kHeapFlagSampled | kHeapFlagHistogram;
  d.info.interval_bytes = 512 * 1024;
  d.info.max_frames = 4;
  const uint32_t classes = static_cast<uint32_t>(p.classes.size());
  for (uint32_t s = 0; s < methods / 4; ++s) {
    HeapSite site;
    site.cls = s % classes;
    for (uint32_t f = 0; f < 4; ++f)
      site.frames.push_back((s * 4 + f) % methods);
    site.samples = 1;
    site.sampled_bytes = site.bytes = 1000 + s;
    site.objects = 1;
    d.sites.push_back(std::move(site));
    d.info.samples++;
  }
  for (uint32_t c = 0; c < classes; ++c)
    d.histogram.push_back({c, classes - c, 16ull * (classes - c)});
  const SampleRun sample;
  std::string name, problem;
  if (!writeHeapSnapshot(p, d, sample.run, sample.times, SnapshotPlace{dir.c_str(), "heap", nullptr}, name, problem))
    cannot("heap", problem);
  return name;
}

// A coverage snapshot of those methods, eight lines each, every other one
// run.
std::string coverageSnapshot(const std::string &dir, uint32_t methods) {
  CoverageReport r;
  for (uint32_t i = 0; i < methods; ++i) {
    if (i % 100 == 0)
      r.classes.push_back({"c" + std::to_string(i / 100), "C.java", {}});
    CoverageMethod m{"m" + std::to_string(i), "()V", i % 2 == 0, {}};
    for (int32_t l = 1; l <= 8; ++l)
      m.lines.push_back({l, static_cast<uint32_t>(l % 2)});
    r.classes.back().methods.push_back(std::move(m));
  }
  const SampleRun sample;
  CoverageSections sections;
  std::string name, problem;
  if (!buildCoverageSections(r, sample.run, sample.times, sections) ||
      !writeCoverageSnapshot(sections, SnapshotPlace{dir.c_str(), "coverage", nullptr}, name, problem))
    cannot("coverage", problem);
  return name;
}

// Runs make (which returns a file's name) in a child process and returns
// the name: the bench itself stays small, since a child of it starts with
// what it holds and its peak would count in vtsnap's.
template <class Make> std::string inChild(Make make) {
  int fds[2];
  if (pipe(fds) != 0)
    std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string name = make();
    _exit(write(fds[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string name;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    name.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::exit(1);
  return name;
}

// Peak less the constant over the file's size.
double ratioOf(long peak, long reference, off_t bytes) {
  return static_cast<double>(peak - reference) * 1024.0 / static_cast<double>(bytes);
}

void report(const std::string &what, const Cost &cost, long reference, off_t bytes, const Cost *other = nullptr,
            long other_reference = 0) {
  if (cost.peak < 0 || reference < 0) {
    std::printf("%s: vtsnap did not run\n", what.c_str());
    return;
  }
  const double ratio = ratioOf(cost.peak, reference, bytes);
  std::printf("%-34s file %6.1f MiB, peak %6.1f MiB, ratio %5.2f (aim at most 2.00: %s), %.2f s", what.c_str(),
              bytes / 1048576.0, cost.peak / 1024.0, ratio, ratio <= 2.0 ? "within aim" : "above aim", cost.seconds);
  if (other != nullptr && other->peak >= 0)
    std::printf("; against: peak %6.1f MiB, ratio %5.2f, %.2f s, time %.2fx", other->peak / 1024.0,
                ratioOf(other->peak, other_reference, bytes), other->seconds,
                other->seconds > 0 ? cost.seconds / other->seconds : 0.0);
  std::printf("\n");
}

off_t sizeOf(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 1;
}

}  // namespace

int main(int argc, char **argv) {
  uint32_t methods = 1000000;
  std::string keep, against;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--keep=", 7) == 0)
      keep = argv[i] + 7;
    else if (std::strncmp(argv[i], "--against=", 10) == 0)
      against = argv[i] + 10;
    else
      methods = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
  }
  std::string dir = keep;
  if (dir.empty()) {
    char tmpl[] = "/tmp/vt-vtsnap-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      return 1;
    dir = tmpl;
  } else {
    std::filesystem::create_directories(dir);
  }

  const std::string tiny = inChild([&] { return flatSnapshot(dir, 10); });
  const long reference = costOf({tiny}, true).peak;
  std::printf("tiny snapshot: peak %.1f MiB (the constant taken off)\n", reference / 1024.0);
  const long other_reference = against.empty() ? 0 : costOf({tiny}, true, against.c_str()).peak;
  if (!against.empty())
    std::printf("tiny snapshot against %s: peak %.1f MiB\n", against.c_str(), other_reference / 1024.0);

  const std::string plain = dir + "/plain.vtp";
  const off_t gib = off_t{1} << 30;
  const int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0 || ftruncate(fd, gib) != 0)
    return 1;
  close(fd);
  report("not a snapshot", costOf({plain}, false), reference, gib);
  std::filesystem::remove(plain);

  const std::string html = dir + "/bench-flame.html", lcov = dir + "/bench.lcov", xml = dir + "/bench.xml";
  struct Kind {
    const char *name;
    std::string file;
    std::vector<std::string> views;
  };
  const Kind kinds[] = {
      {"flat",
       inChild([&] { return flatSnapshot(dir, methods); }),
       {"--top=10", "--classes", "--collapsed", "--json", "--flame=" + html}},
      {"tree",
       inChild([&] { return treeSnapshot(dir, methods / 2); }),
       {"--top=10", "--tree", "--callers=.m1()", "--threads", "--collapsed", "--json", "--flame=" + html}},
      {"heap",
       inChild([&] { return heapSnapshot(dir, methods); }),
       {"--top=10", "--classes", "--collapsed", "--flame=" + html}},
      {"coverage",
       inChild([&] { return coverageSnapshot(dir, methods / 2); }),
       {"--top=10", "--classes", "--lcov=" + lcov, "--cobertura=" + xml}},
  };
  for (const Kind &k : kinds)
    for (const std::string &view : k.views) {
      const std::string shown = view.substr(0, view.find('='));
      const Cost cost = costOf({view, k.file}, true);
      if (against.empty()) {
        report(std::string(k.name) + " " + shown, cost, reference, sizeOf(k.file));
      } else {
        const Cost other = costOf({view, k.file}, true, against.c_str());
        report(std::string(k.name) + " " + shown, cost, reference, sizeOf(k.file), &other, other_reference);
      }
    }
  for (const std::string &out : {html, lcov, xml})
    std::filesystem::remove(out);
  if (keep.empty())
    std::filesystem::remove_all(dir);
  return 0;
}
