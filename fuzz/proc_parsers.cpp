// The /proc readers over arbitrary text: the cpuinfo line finder, the
// cycle-counter and speed readers on a stream made of the input, and the
// statistics-line parser on the bare bytes (no terminator, so a read past
// them is caught).
// Checked against the lines of the input: a line is what lies between
// newlines, seen up to its first NUL and at most 1023 characters, and the
// first line that begins with the prefix is the one read. A statistics line
// built from input pieces, with any command name, gives back the sum of its
// fields 14 and 15.
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpuspeed_internal.h"
#include "fuzz_check.h"
#include "timing_internal.h"

namespace {

std::vector<std::string> visible_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    line = line.substr(0, std::min(line.find('\0'), size_t{CPUINFO_LINE_SIZE - 1}));
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

const std::string *first_line(const std::vector<std::string> &lines, const char *prefix) {
  for (const std::string &l : lines)
    if (l.compare(0, std::strlen(prefix), prefix) == 0)
      return &l;
  return nullptr;
}

FILE *stream_of(std::string &text) { return fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r"); }

void check_cpuinfo(std::string text) {
  std::vector<std::string> lines = visible_lines(text);

  if (FILE *f = stream_of(text)) {
    char line[CPUINFO_LINE_SIZE];
    const std::string *expect = first_line(lines, "flags");
    int found = cpuinfoFindLine(f, "flags", line);
    FUZZ_CHECK(found == (expect != nullptr));
    if (found)
      FUZZ_CHECK(*expect == line);
    fclose(f);
  }

  if (FILE *f = stream_of(text)) {
    const std::string *flags = first_line(lines, "flags");
    int has = cpuinfoHasCycleCounter(f);
    FUZZ_CHECK(has == (flags != nullptr && flags->find("tsc") != std::string::npos));
    fclose(f);
  }

  if (FILE *f = stream_of(text)) {
    const std::string *mhz_line = first_line(lines, "cpu MHz");
    uint64_t hz = 0;
    std::string printed = fuzz_capture(2, [&] { hz = cpuinfoSpeed(f); });
    fclose(f);
    float mhz = 0;
    if (mhz_line == nullptr) {
      FUZZ_CHECK(hz == 1 && printed.empty());
    } else if (std::sscanf(mhz_line->c_str() + 7, " : %f", &mhz) != 1) {
      FUZZ_CHECK(hz == 1 && printed == "error parsing cpu speed\n");
    } else {
      FUZZ_CHECK(printed.empty());
      double expect = static_cast<double>(mhz) * 1000000.0;
      if (expect >= 0 && expect < 9e18)
        FUZZ_CHECK(hz == static_cast<uint64_t>(expect));
      if (!(expect > 0))
        FUZZ_CHECK(hz == 0);
    }
  }
}

void check_stat(const std::string &text, const std::vector<std::string> &pieces) {
  // The bare bytes: whatever the answer, nothing past them is read.
  std::unique_ptr<char[]> bare(new char[text.size()]);
  std::memcpy(bare.get(), text.data(), text.size());
  uint64_t ticks = 12345;
  int ok = statLineTicks(bare.get(), text.size(), &ticks);
  FUZZ_CHECK(ok == 0 || ok == 1);
  if (!ok)
    FUZZ_CHECK(ticks == 12345);
  if (text.find(')') == std::string::npos)
    FUZZ_CHECK(ok == 0);

  // A well-formed line around a command name taken from the input.
  std::string comm = pieces.empty() ? "" : pieces[0];
  uint64_t utime = text.size() * 7919 % 100000, stime = comm.size() * 31 % 1000;
  std::string line = "4242 (" + comm + ") S";
  for (int field = 4; field <= 13; field++)
    line += " " + std::to_string(field * 3);
  size_t before14 = line.size() + 1;
  line += " " + std::to_string(utime) + " " + std::to_string(stime);
  size_t after15 = line.size();
  line += " 0 0 20 0 1 0 99\n";
  // Whatever the command name holds, nothing after it holds a ")".
  {
    std::vector<char> bytes(line.begin(), line.end());
    FUZZ_CHECK(statLineTicks(bytes.data(), bytes.size(), &ticks) == 1);
    FUZZ_CHECK(ticks == utime + stime);
    // Cut right after field 15: still whole.
    std::vector<char> shorter(line.begin(), line.begin() + after15);
    FUZZ_CHECK(statLineTicks(shorter.data(), shorter.size(), &ticks) == 1 && ticks == utime + stime);
    // Cut before field 14: not there.
    std::vector<char> cut14(line.begin(), line.begin() + before14);
    FUZZ_CHECK(statLineTicks(cut14.data(), cut14.size(), &ticks) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  check_cpuinfo(text);
  FuzzTexts in(data, size);
  std::vector<std::string> pieces;
  while (in.more() && pieces.size() < 4)
    pieces.push_back(in.next());
  check_stat(text, pieces);
  return 0;
}
