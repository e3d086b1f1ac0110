// The launcher's handling of its own input: an options file made of the
// fuzz input, merged by expandParamFileArgs, and every line of it split
// into words by splitArg.
// Checked against a plain model of both: the options file gives, per line
// that counts, the line trimmed at both ends (two elements for "-classpath "
// and "-cp "), between the -vt_input argument and the rest of the command
// line, and only the -vt_input argument is exported to the agent; splitArg
// gives the words between blanks, quoted words to their closing quote, no
// empty words, and counts exactly the records it makes.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "launcher.h"
#include "split_model.h"

namespace {

std::string opts;

struct Element {
  std::string text;
  bool literal;  // the launcher's own option name, not a copy
};

bool is_space(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b]))
    b++;
  while (e > b && is_space(s[e - 1]))
    e--;
  return s.substr(b, e - b);
}

// The elements the file gives, or false when the launcher would refuse it
// (and end the process): a line too long, a -vt_input inside, too many.
bool model_file(const std::string &file, std::vector<Element> &out) {
  std::string lower = file;
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("-vt_input") != std::string::npos)
    return false;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    size_t end = nl == std::string::npos ? file.size() : nl;
    if (end - pos >= 4999)
      return false;
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    line = line.c_str();  // what a reader of texts sees
    if (line.compare(0, 2, "//") == 0)
      continue;
    if (line.find_first_not_of(' ') == std::string::npos)
      continue;
    line = trim(line);
    bool split = false;
    for (const char *option : {"-classpath", "-cp", "--class-path"}) {
      size_t n = std::strlen(option);
      if (line.compare(0, n, option) == 0 && line.size() > n && line[n] == ' ') {
        size_t v = line.find_first_not_of(' ', n);
        out.push_back({option, true});
        out.push_back({v == std::string::npos ? "" : line.substr(v), false});
        split = true;
        break;
      }
    }
    if (!split)
      out.push_back({line, false});
  }
  return out.size() + 3 <= launcher::MAX_EXPANDED_ARGS;
}

void check_split(const std::string &text) {
  std::vector<ModelWord> expect = split_words(text);
  std::vector<char> arg(text.begin(), text.end());
  arg.push_back('\0');
  struct launcher::_java_arg *list = nullptr;
  int count = 3;
  launcher::splitArg(arg.data(), &list, &count);
  FUZZ_CHECK(count == 3 + static_cast<int>(expect.size()));
  std::vector<launcher::_java_arg *> records;
  for (launcher::_java_arg *r = list; r; r = r->next)
    records.push_back(r);
  FUZZ_CHECK(records.size() == expect.size());
  // New records go to the head: the last word comes first.
  for (size_t i = 0; i < expect.size(); i++) {
    const char *word = records[expect.size() - 1 - i]->arg;
    FUZZ_CHECK(word != nullptr && expect[i].text == word);
  }
  FUZZ_CHECK(std::strlen(arg.data()) == text.size() || text.find('\0') != std::string::npos);
  if (!expect.empty()) {
    // The words point into one copy of the text, kept by the launcher.
    char *copy = records.back()->arg - expect[0].offset;
    FUZZ_CHECK(copy != arg.data());
    free(copy);
  }
  for (launcher::_java_arg *r : records)
    free(r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  opts = fuzz_temp_dir("launcher") + "/opts";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string file(reinterpret_cast<const char *>(data), size);

  // splitArg on each line, as the elements reach it.
  size_t pos = 0;
  for (int n = 0; pos <= file.size() && n < 32; n++) {
    size_t nl = file.find('\n', pos);
    if (nl == std::string::npos)
      nl = file.size();
    check_split(file.substr(pos, nl - pos).c_str());
    pos = nl + 1;
  }

  std::vector<Element> expect;
  if (!model_file(file, expect))
    return 0;
  fuzz_spit(opts, data, size);

  std::string input_arg = "-vt_input=" + opts;
  char prog[] = "vtlauncher", bar[] = "Bar";
  std::vector<char> input_copy(input_arg.begin(), input_arg.end());
  input_copy.push_back('\0');
  char *argv[] = {prog, input_copy.data(), bar, nullptr};
  int argc = 3;
  launcher::num_veltra_args = 0;
  char **out = launcher::expandParamFileArgs(&argc, argv);

  FUZZ_CHECK(argc == static_cast<int>(expect.size()) + 3);
  FUZZ_CHECK(out[0] == prog && out[1] == input_copy.data() && out[argc - 1] == bar);
  FUZZ_CHECK(out[argc] == nullptr);
  for (size_t i = 0; i < expect.size(); i++) {
    char *e = out[2 + i];
    FUZZ_CHECK(e != nullptr && expect[i].text == e);
    FUZZ_CHECK(e != prog && e != bar && e != input_copy.data());
  }

  // Only the command line's own -vt_ argument reaches the agent.
  FUZZ_CHECK(launcher::num_veltra_args == 1);
  char *value = getenv("VELTRA_ARGS_0");
  FUZZ_CHECK(value != nullptr && input_arg == value);
  FUZZ_CHECK(getenv("VELTRA_ARGS_1") == nullptr);
  char *entry = value - std::strlen("VELTRA_ARGS_0=");
  unsetenv("VELTRA_ARGS_0");
  free(entry);
  for (size_t i = 0; i < expect.size(); i++)
    if (!expect[i].literal)
      free(out[2 + i]);
  return 0;
}
