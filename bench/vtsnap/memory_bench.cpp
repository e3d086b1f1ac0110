// vtsnap's peak resident memory on large files, less its peak on a tiny
// snapshot measured in the same run (the constant), over the file's size:
// aim at most 2. The files: a sparse 1 GiB file that is no snapshot, and a
// profile snapshot of many small methods (the layout's densest records),
// made through the writing path. Usage: vt_vtsnap_memory_bench [methods]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "profile.h"
#include "profile_layout.h"
#include "sample_run.h"

namespace {

const char kVtsnap[] = VT_VTSNAP_EXE;

// Peak resident kilobytes of vtsnap run on args, output discarded; -1 when
// it could not run or failed.
long peakKilobytes(const std::vector<std::string> &args, bool must_succeed) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> argv{const_cast<char *>(kVtsnap)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(kVtsnap, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      (must_succeed && WEXITSTATUS(status) != 0) || WEXITSTATUS(status) == 127)
    return -1;
  return usage.ru_maxrss;
}

// A profile snapshot of methods one-letter methods in classes of 100, each
// on a stack of its own; returns its name.
std::string craftedSnapshot(const std::string &dir, uint32_t methods) {
  Profile p;
  uint32_t cls = 0;
  for (uint32_t i = 0; i < methods; ++i) {
    if (i % 100 == 0)
      cls = p.internClass("c" + std::to_string(i / 100), "");
    const uint32_t m = p.internMethod(cls, "m" + std::to_string(i), "()V", 0, 0);
    p.addStack(&m, 1);
  }
  p.rounds = 1;
  p.interval_ms = 10;
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  fillRun(run, times);
  ProfileSections sections;
  std::string name, problem;
  if (!buildProfileSections(p, run, times, sections) ||
      !writeProfileSnapshot(sections, dir.c_str(), "crafted", nullptr, name, problem)) {
    std::fprintf(stderr, "cannot make the crafted snapshot: %s\n", problem.c_str());
    std::exit(1);
  }
  return name;
}

void report(const char *what, long peak, long reference, off_t bytes) {
  if (peak < 0 || reference < 0) {
    std::printf("%s: vtsnap did not run\n", what);
    return;
  }
  const double ratio = static_cast<double>(peak - reference) * 1024.0 / static_cast<double>(bytes);
  std::printf("%s: file %.1f MiB, peak %.1f MiB (tiny snapshot %.1f MiB)\n", what, bytes / 1048576.0, peak / 1024.0,
              reference / 1024.0);
  std::printf("ratio %s memory over file size: %.2f (aim at most 2.00: %s)\n", what, ratio,
              ratio <= 2.0 ? "within aim" : "above aim");
}

}  // namespace

int main(int argc, char **argv) {
  const uint32_t methods = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  char tmpl[] = "/tmp/vt-vtsnap-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    return 1;
  const std::string dir = tmpl;

  const std::string tiny = craftedSnapshot(dir, 10);
  const long reference = peakKilobytes({tiny}, true);

  const std::string plain = dir + "/plain.vtp";
  const off_t gib = off_t{1} << 30;
  const int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0 || ftruncate(fd, gib) != 0)
    return 1;
  close(fd);
  report("not a snapshot", peakKilobytes({plain}, false), reference, gib);

  const std::string crafted = craftedSnapshot(dir, methods);
  struct stat st{};
  stat(crafted.c_str(), &st);
  for (const char *view : {"--top=10", "--classes"}) {
    const std::string what = std::string("crafted snapshot ") + view;
    report(what.c_str(), peakKilobytes({view, crafted}, true), reference, st.st_size);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
