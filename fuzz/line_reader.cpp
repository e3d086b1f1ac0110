// The line reader of the product's text files over an arbitrary stream.
// Checked against a plain model: per line (up to a newline or the end), a
// comment ("//" first) gives nothing however long; any other line of at
// most UT_LINE_SIZE - 1 bytes gives its text up to a NUL byte unless that
// is empty or spaces only; a longer one gives every piece of
// UT_LINE_SIZE - 1 bytes, each marked cut, and its remainder unmarked,
// blank or not. Nothing is returned after the end of the stream.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "general_search.h"

namespace {

struct Line {
  std::string text;
  int cut;
  bool operator==(const Line &) const = default;
};

std::string upToNul(const std::string &s) { return s.substr(0, std::strlen(s.c_str())); }

std::vector<Line> model(const std::string &in) {
  constexpr size_t piece = UT_LINE_SIZE - 1;
  std::vector<Line> lines;
  for (size_t pos = 0; pos < in.size();) {
    size_t end = in.find('\n', pos);
    if (end == std::string::npos)
      end = in.size();
    const std::string line = in.substr(pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 2, "//") == 0)
      continue;
    if (line.size() <= piece) {
      const std::string text = upToNul(line);
      if (text.find_first_not_of(' ') != std::string::npos)
        lines.push_back({text, 0});
      continue;
    }
    for (size_t at = 0; at < line.size(); at += piece)
      lines.push_back({upToNul(line.substr(at, piece)), at + piece < line.size() ? 1 : 0});
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  FILE *stream = fmemopen(in.empty() ? nullptr : in.data(), in.size(), "r");
  if (stream == nullptr)
    return 0;
  std::vector<Line> got;
  while (const char *line = UT_ReadFileLine(stream))
    got.push_back({line, UT_ReadFileLineCut()});
  FUZZ_CHECK(UT_ReadFileLine(stream) == nullptr && UT_ReadFileLineCut() == 0);
  std::fclose(stream);
  FUZZ_CHECK(got == model(in));
  return 0;
}
