// The agent must never take down the VM it measures: many VMs at once, each
// starting and ending threads in waves of 16 while the sampler runs at its
// fastest rate and at its default.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_env.h"
#include "files.h"
#include "run.h"

using namespace vttest;

namespace {

struct Storm {
  std::string java, interval;  // "" for the default interval
};

struct VmOutcome {
  Storm storm;
  RunResult run;
  std::vector<std::string> files;  // what the VM left in its directory
  std::string crash_frame;         // the problematic frame of its crash log
};

VmOutcome runStorm(const Storm &storm, const char *ms) {
  VmOutcome outcome;
  outcome.storm = storm;
  std::string dir = makeTempDir();
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin, "VELTRA_ARGS_0=-vt_function=profile",
                                  "VELTRA_ARGS_1=-vt_program_name=ThreadStorm"};
  if (!storm.interval.empty())
    env.push_back("VELTRA_ARGS_2=-vt_sample_interval=" + storm.interval);
  // A crash writes its log in the working directory; no core file.
  outcome.run =
      runProcess({storm.java, "-XX:-CreateCoredumpOnCrash", "-Xrunveltraagent:", "-cp", kClasses, "ThreadStorm", ms},
                 jvmEnv(env), dir);
  outcome.files = listDir(dir);
  for (const std::string &name : outcome.files) {
    if (name.rfind("hs_err_pid", 0) != 0)
      continue;
    std::ifstream log(dir + "/" + name);
    for (std::string line; std::getline(log, line);)
      if (line == "# Problematic frame:" && std::getline(log, outcome.crash_frame))
        break;
  }
  return outcome;
}

TEST(AgentUnderThreadChurn, NoVmDiesWithTheSamplerAtOneMillisecondOrAtTheDefault) {
  SKIP_WITHOUT_JDK();
  // 72 VMs of the building JDK: were one VM in 12 to die, all would live
  // with a chance of (11/12)^72, under 0.2 %. 24 more of each other JVM.
  // Twelve run at a time, each for 6 s.
  constexpr int kAtOnce = 12;
  std::vector<Storm> storms;
  auto add = [&](const std::string &java, int fast, int at_default) {
    storms.insert(storms.end(), static_cast<size_t>(fast), Storm{java, "1"});
    storms.insert(storms.end(), static_cast<size_t>(at_default), Storm{java, ""});
  };
  add(kJava, 48, 24);
  for (const std::string &java : otherJavas())
    add(java, 16, 8);
  std::vector<VmOutcome> outcomes(storms.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> runners;
  for (int i = 0; i < kAtOnce; ++i)
    runners.emplace_back([&] {
      for (size_t at; (at = next++) < storms.size();)
        outcomes[at] = runStorm(storms[at], "6000");
    });
  for (std::thread &t : runners)
    t.join();

  int died = 0;
  std::ostringstream deaths;
  for (const VmOutcome &o : outcomes) {
    bool lived = o.run.status == 0 && o.run.out.find("ThreadStorm done") != std::string::npos &&
                 o.files == std::vector<std::string>{"ThreadStorm_1.vtp"};
    if (lived)
      continue;
    ++died;
    deaths << "\n  " << o.storm.java << ", interval " << (o.storm.interval.empty() ? "default" : o.storm.interval)
           << ": status " << o.run.status << ", left " << ::testing::PrintToString(o.files)
           << (o.crash_frame.empty() ? "" : ", ") << o.crash_frame;
  }
  EXPECT_EQ(died, 0) << "of " << outcomes.size() << " VMs:" << deaths.str();
}

}  // namespace
