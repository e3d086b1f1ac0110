// How right the profile is. A program whose hot methods take known shares
// of its time (60% a counted loop, 30% a callee inlined into its caller,
// 10% a plain loop) runs under the agent (at its default 10 ms, and once
// with the VM's inlined frames turned off to show what keeping them does)
// and under the JDK's flight recorder (profile settings, 10 ms) for the same
// length (15 s of its processor time); each method's share of the samples that fell in the three is
// printed beside its known share. Then the ten hottest methods of the JDK's
// compiler compiling java.util, by the agent and by the recorder, and how
// many they share; and the tree's memory on a program with billions of
// distinct stacks against the node bound.
// Aims: every hot method within 3 points of its known share and no further
// off than the recorder.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "java_compiler.h"
#include "java_run.h"
#include "profile_cct.h"

namespace {

std::string g_dir;

// Self samples by "Class.method".
using Counts = std::map<std::string, double>;

vttest::RunResult runVm(const std::string &java, const std::vector<std::string> &vm_options,
                        const std::vector<std::string> &program, const std::vector<std::string> &agent) {
  return benchjava::runJava({java, vm_options, agent, VT_BENCH_BIN, program, g_dir}).run;
}

// java_only: native methods (those without a line table) left out, as the
// recorder's execution samples leave out threads in native code.
Counts agentCounts(const std::string &java, const std::vector<std::string> &vm_options,
                   const std::vector<std::string> &program, const std::string &name, ProfileTreeReading *keep = nullptr,
                   bool java_only = false, const char *interval_ms = "10") {
  std::string snapshot = g_dir + "/" + name + ".vtp";
  std::filesystem::remove(snapshot);
  vttest::RunResult r = runVm(java, vm_options, program,
                              {"-vt_function=profile", "-vt_quiet", "-vt_snapshot_dir=" + g_dir,
                               "-vt_output_file=" + name, std::string("-vt_sample_interval=") + interval_ms});
  ProfileTreeReading local;
  ProfileTreeReading &reading = keep != nullptr ? *keep : local;
  std::vector<SnapshotSection> sections;
  std::string problem;
  Counts counts;
  std::string found = g_dir + "/" + name + "_1.vtp";
  if (r.status != 0 || !readTreeSnapshot(found.c_str(), reading, sections, problem)) {
    std::fprintf(stderr, "agent run of %s failed: %s %s\n", name.c_str(), r.err.substr(0, 300).c_str(),
                 problem.c_str());
    return counts;
  }
  std::filesystem::remove(found);
  const ProfileReading &p = reading.profile;
  for (const SymbolTable::Class &c : p.classes)
    for (const SymbolTable::Method *m = p.methodsBegin(c); m != p.methodsEnd(c); ++m) {
      auto it = p.counts.find(m->id);
      if (it != p.counts.end() && it->second.self > 0 && (!java_only || m->num_lines > 0))
        counts[std::string(p.className(c)) + "." + std::string(p.methodName(*m))] +=
            static_cast<double>(it->second.self);
    }
  return counts;
}

// The top frame of each jdk.ExecutionSample as "jfr print" shows it:
// "      Shares.leaf(long, int) line: 18".
Counts recorderCounts(const std::string &java, const std::vector<std::string> &program) {
  std::string jfr = g_dir + "/run.jfr";
  std::filesystem::remove(jfr);
  Counts counts;
  // With the inlined frames kept, as the recorder's own documentation
  // advises for accurate profiles.
  vttest::RunResult r = runVm(java,
                              {"-XX:+UnlockDiagnosticVMOptions", "-XX:+DebugNonSafepoints",
                               "-XX:StartFlightRecording=settings=profile,filename=" + jfr},
                              program, {});
  if (r.status != 0) {
    std::fprintf(stderr, "recorder run failed: %s\n", r.err.substr(0, 300).c_str());
    return counts;
  }
  std::string tool = std::filesystem::path(java).parent_path() / "jfr";
  vttest::RunResult print = vttest::runProcess({tool, "print", "--events", "jdk.ExecutionSample", jfr}, {}, g_dir);
  const std::string &out = print.out;
  for (size_t at = out.find("stackTrace = ["); at != std::string::npos; at = out.find("stackTrace = [", at + 1)) {
    size_t begin = out.find('\n', at) + 1;
    size_t end = out.find('\n', begin);
    std::string frame = out.substr(begin, end - begin);
    frame.erase(0, frame.find_first_not_of(' '));
    size_t paren = frame.find('(');
    if (paren != std::string::npos && !frame.empty() && frame[0] != ']')
      counts[frame.substr(0, paren)] += 1;
  }
  return counts;
}

std::vector<std::string> top(const Counts &c, size_t n) {
  std::vector<std::pair<double, std::string>> v;
  for (const auto &[name, count] : c)
    v.emplace_back(-count, name);
  std::sort(v.begin(), v.end());
  std::vector<std::string> names;
  for (size_t i = 0; i < v.size() && i < n; ++i)
    names.push_back(v[i].second);
  return names;
}

void accuracy(const std::string &java) {
  const std::vector<std::string> program = {"-cp", VT_BENCH_CLASSES, "Shares", "15000"};
  Counts agent = agentCounts(java, {}, program, "shares");
  Counts off = agentCounts(java, {"-XX:+UnlockDiagnosticVMOptions", "-XX:-DebugNonSafepoints"}, program, "off");
  Counts recorder = recorderCounts(java, program);
  // The three phases of a round and their shares; the inlined callee's
  // phase is its caller's loop around it and itself.
  const double known[] = {60, 30, 10};
  auto phase = [](Counts &c, int i) {
    return i == 0   ? c["Shares.countedLoop"]
           : i == 1 ? c["Shares.inlinedCaller"] + c["Shares.leaf"]
                    : c["Shares.plainLoop"];
  };
  auto share = [&](Counts &c, int i) {
    double sum = phase(c, 0) + phase(c, 1) + phase(c, 2);
    return sum == 0 ? 0 : 100 * phase(c, i) / sum;
  };
  auto leaf = [&](Counts &c) {
    double sum = phase(c, 0) + phase(c, 1) + phase(c, 2);
    return sum == 0 ? 0 : 100 * c["Shares.leaf"] / sum;
  };
  const char *names[] = {"countedLoop", "inlinedCaller+leaf", "plainLoop"};
  std::printf(
      "Accuracy on %s: Shares for 15 s of processor time, each phase's share of the samples in the three (%%)\n",
      java.c_str());
  std::printf("  %-26s %6s %7s %9s %19s\n", "method", "known", "agent", "recorder", "agent, inlined off");
  double worst_agent = 0, worst_recorder = 0;
  for (int i = 0; i < 3; ++i) {
    double a = share(agent, i), r = share(recorder, i);
    worst_agent = std::max(worst_agent, std::fabs(a - known[i]));
    worst_recorder = std::max(worst_recorder, std::fabs(r - known[i]));
    std::printf("  %-26s %6.1f %7.1f %9.1f %19.1f\n", names[i], known[i], a, r, share(off, i));
  }
  std::printf("  %-26s %6s %7.1f %9.1f %19.1f\n", "  of which leaf (inlined)", "~30", leaf(agent), leaf(recorder),
              leaf(off));
  std::printf("  worst error: agent %.1f points, recorder %.1f points (aim: at most 3 and no worse than the "
              "recorder: %s)\n",
              worst_agent, worst_recorder, worst_agent <= 3 && worst_agent <= worst_recorder + 0.5 ? "met" : "not met");
}

void overlap() {
  const CompilerRun compiler = javaCompilerRun(g_dir, true);
  if (compiler.java.empty()) {
    std::printf("Top ten of the JDK's compiler: no installed JDK has its src.zip; left out\n");
    return;
  }
  const std::string &java = compiler.java;
  const std::vector<std::string> &program = compiler.args;
  Counts agent = agentCounts(java, {}, program, "javac", nullptr, true);
  Counts recorder = recorderCounts(java, program);
  std::vector<std::string> a = top(agent, 10), r = top(recorder, 10);
  std::set<std::string> rs(r.begin(), r.end());
  size_t common = 0;
  for (const std::string &m : a)
    common += rs.count(m);
  double a_sum = 0, r_sum = 0;
  for (const auto &e : agent)
    a_sum += e.second;
  for (const auto &e : recorder)
    r_sum += e.second;
  std::printf("Top ten Java methods of the JDK's compiler compiling the %zu sources of java.util and its packages "
              "(%s; %.0f agent samples, "
              "%.0f recorder samples): %zu of 10 in common\n",
              compiler.files, java.c_str(), a_sum, r_sum, common);
  for (size_t i = 0; i < 10; ++i)
    std::printf("  %2zu  %5.1f%% %-60s %5.1f%% %s\n", i + 1, i < a.size() ? 100 * agent[a[i]] / a_sum : 0.0,
                i < a.size() ? a[i].c_str() : "-", i < r.size() ? 100 * recorder[r[i]] / r_sum : 0.0,
                i < r.size() ? r[i].c_str() : "-");
}

void memory(const std::string &java) {
  ProfileTreeReading reading;
  agentCounts(java, {}, {"-cp", VT_BENCH_CLASSES, "ManyStacks", "8000", "8"}, "many", &reading, false, "1");
  const CctTree &t = reading.tree;
  uint64_t other = 0;
  for (const CctNode &n : t.nodes)
    if (n.kind == CctKind::Other)
      other += n.selfSum();
  std::printf("Memory: ManyStacks, 8 threads for 8 s sampled every 1 ms (8^12 possible stacks): %zu nodes of a bound "
              "of %u (%s), section %zu "
              "bytes, %.1f%% of %llu samples in \"other\" nodes\n",
              t.nodes.size(), t.info.node_cap, (t.info.flags & kCctFlagNodeCapReached) != 0 ? "reached" : "not reached",
              cctSectionSize(t), t.info.samples ? 100.0 * other / t.info.samples : 0.0,
              static_cast<unsigned long long>(t.info.samples));
}

}  // namespace

int main() {
  char dir[] = "/tmp/vt_accuracy_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  g_dir = dir;
  accuracy(VT_BENCH_JAVA);
  overlap();
  memory(VT_BENCH_JAVA);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
