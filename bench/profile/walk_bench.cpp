// How much of the time of threads running compiled code the profile names.
// StubWork's threads spin in loops that call the VM's stubs (array copies,
// the mathematical intrinsics) beside one that makes garbage and one that
// keeps deoptimizing; each loop should be charged all of its threads'
// samples. Per installed JDK and measurement (1 ms interval) the bench
// prints each loop's share against that, and the walks by outcome from the
// agent's debug line: the share that gave frames, and the share that did
// before walks were stepped out of the stubs (the same run's walks less
// those that needed the step). Then the cost of an elapsed round over 4200
// parked threads (ManyThreads crowd) against the 10 ms interval.
// Aims: the stub and deoptimizing loops at least 95% of their threads'
// samples; a round over 4200 threads within its 10 ms interval.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "java_run.h"
#include "profile_cct.h"

namespace {

std::string g_dir;

std::vector<std::string> installedJavas() {
  std::vector<std::string> javas = {VT_BENCH_JAVA};
  for (const std::string &other : vttest::splitText(VT_BENCH_OTHER_JAVAS, ':'))
    javas.push_back(other);
  return javas;
}

struct Walks {
  double framed = 0, stepped = 0, all = 0;
};

// "walks: N with frames (S from the caller of a stub), M at -3, ..."
Walks walksOf(const std::string &err) {
  Walks w;
  const size_t at = err.find("walks: ");
  if (at == std::string::npos)
    return w;
  const char *p = err.c_str() + at + 7;
  char *end = nullptr;
  w.framed = std::strtod(p, &end);
  const size_t open = err.find('(', at);
  w.stepped = open != std::string::npos ? std::strtod(err.c_str() + open + 1, nullptr) : 0;
  w.all = w.framed;
  const size_t line_end = err.find('\n', at);
  for (size_t comma = err.find("), ", at); comma != std::string::npos && comma < line_end;
       comma = err.find(", ", comma + 2))
    w.all += std::strtod(err.c_str() + comma + 2, nullptr);
  return w;
}

bool runAgent(const std::string &java, const std::vector<std::string> &program, const std::string &name,
              const std::vector<std::string> &options, ProfileTreeReading &reading, std::string &err, double &seconds) {
  const std::string found = g_dir + "/" + name + "_1.vtp";
  std::filesystem::remove(found);
  std::vector<std::string> agent = {"-vt_function=profile", "-vt_debug=agent", "-vt_snapshot_dir=" + g_dir,
                                    "-vt_output_file=" + name};
  agent.insert(agent.end(), options.begin(), options.end());
  benchjava::Result r = benchjava::runJava({java, {}, agent, VT_BENCH_BIN, program, g_dir});
  err = r.run.err;
  seconds = r.seconds;
  std::vector<SnapshotSection> sections;
  std::string problem;
  if (r.run.status != 0 || !readTreeSnapshot(found.c_str(), reading, sections, problem)) {
    std::fprintf(stderr, "agent run of %s failed: %s %s\n", name.c_str(), err.substr(0, 300).c_str(), problem.c_str());
    return false;
  }
  std::filesystem::remove(found);
  return true;
}

uint64_t methodTotal(const ProfileTreeReading &r, const std::string &cls, const std::string &method) {
  const ProfileReading &p = r.profile;
  for (const SymbolTable::Class &c : p.classes)
    if (p.className(c) == cls)
      for (const SymbolTable::Method *m = p.methodsBegin(c); m != p.methodsEnd(c); ++m)
        if (p.methodName(*m) == method) {
          auto it = p.counts.find(m->id);
          return it != p.counts.end() ? it->second.total : 0;
        }
  return 0;
}

uint64_t threadSamples(const ProfileTreeReading &r, const std::string &prefix) {
  uint64_t n = 0;
  for (const CctThread &t : r.tree.threads)
    if (t.name.rfind(prefix, 0) == 0)
      for (uint64_t s : t.self)
        n += s;
  return n;
}

bool stubs(const std::string &java, const char *measurement) {
  ProfileTreeReading r;
  std::string err;
  double seconds = 0;
  if (!runAgent(java, {"-cp", VT_BENCH_CLASSES, "StubWork", "4000", "3"}, "stubs",
                {std::string("-vt_measurement=") + measurement, "-vt_sample_interval=1"}, r, err, seconds))
    return false;
  const Walks w = walksOf(err);
  std::printf("%s, %s: %llu samples; walks with frames %.1f%% (before stepping out of stubs %.1f%%) of %.0f\n",
              java.c_str(), measurement, static_cast<unsigned long long>(r.tree.info.samples),
              w.all > 0 ? 100 * w.framed / w.all : 0.0, w.all > 0 ? 100 * (w.framed - w.stepped) / w.all : 0.0, w.all);
  // The garbage loop's time inside the VM's allocation path and its
  // collections has no walkable Java frame: no aim for it.
  struct Loop {
    const char *threads, *method;
    bool aimed;
  } loops[] = {{"copy-", "copyLoop", true},
               {"math-", "mathLoop", true},
               {"garbage", "garbage", false},
               {"deopt", "deoptimizing", true}};
  bool met = true;
  std::printf("  %-14s %9s %8s %9s\n", "loop", "samples", "named%", "expected");
  for (const Loop &l : loops) {
    const uint64_t samples = threadSamples(r, l.threads);
    const double named = samples != 0 ? 100.0 * methodTotal(r, "StubWork", l.method) / samples : 0;
    met = met && (!l.aimed || named >= 95);
    std::printf("  %-14s %9llu %8.1f %9s\n", l.method, static_cast<unsigned long long>(samples), named, "100");
  }
  return met;
}

void crowd(const std::string &java) {
  ProfileTreeReading r;
  std::string err;
  double seconds = 0;
  if (!runAgent(java, {"-cp", VT_BENCH_CLASSES, "ManyThreads", "crowd", "4200", "4000"}, "crowd",
                {"-vt_measurement=elapsed"}, r, err, seconds))
    return;
  // The spinning thread, the last to start, gets one sample a round while
  // all 4200 are alive, for its 4 s.
  const double spin = static_cast<double>(methodTotal(r, "ManyThreads", "spinFor"));
  const double ms = spin > 0 ? 4000 / spin : 0;
  std::printf("%s, elapsed over 4200 parked threads: %llu rounds in %.1f s; the spinning thread sampled %.0f times in "
              "its 4 s, a round every %.1f ms against the 10 ms interval (%s)\n",
              java.c_str(), static_cast<unsigned long long>(r.tree.info.rounds), seconds, spin, ms,
              spin > 0 && ms <= 10.5 ? "met" : "not met");
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/vt-walk-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr)
    return 1;
  g_dir = dir_template;
  bool met = true;
  for (const std::string &java : installedJavas())
    for (const char *measurement : {"cpu", "elapsed"})
      met = stubs(java, measurement) && met;
  std::printf("the stub and deoptimizing loops named in at least 95%% of their threads' samples: %s\n",
              met ? "met" : "not met");
  for (const std::string &java : installedJavas())
    crowd(java);
  std::filesystem::remove_all(g_dir);
  return 0;
}
