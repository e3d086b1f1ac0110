// The option parser and the string helpers over arbitrary texts. The input
// is cut at 0 bytes into texts: the first is the option argument (and the
// text searched), the second the name, text sought or suffix, every text an
// entry of an option list. Each result is checked against a plain model of
// the option syntax: the name ends at the first "=" after some other
// character, the items are the non-empty pieces of the rest split at ",".
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "general_string.h"
#include "parseOption.h"
#include "parseOption_table.h"

namespace {

struct Model {
  std::string name;
  std::vector<std::string> items;
};

Model model(const std::string &opt) {
  Model m;
  size_t start = opt.find_first_not_of('=');
  size_t eq = start == std::string::npos ? std::string::npos : opt.find('=', start);
  m.name = opt.substr(0, eq);
  if (eq == std::string::npos)
    return m;
  std::string rest = opt.substr(eq + 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos)
      comma = rest.size();
    if (comma > pos)
      m.items.push_back(rest.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return m;
}

std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Case-blind comparison of at most n characters, on unsigned characters.
int model_compare(const std::string &a, const std::string &b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int ca = i < a.size() ? std::tolower(static_cast<unsigned char>(a[i])) : 0;
    int cb = i < b.size() ? std::tolower(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb)
      return sign(ca - cb);
    if (ca == 0)
      return 0;
  }
  return 0;
}

void check_parse(const std::string &opt) {
  Model m = model(opt);
  char *name = nullptr;
  int count = -1;
  char **items = UT_parseOption(opt.c_str(), &name, &count);
  FUZZ_CHECK(name != nullptr && m.name == name);
  FUZZ_CHECK(count == static_cast<int>(m.items.size()));
  FUZZ_CHECK((items == nullptr) == (count == 0));
  for (int i = 0; i < count; i++) {
    FUZZ_CHECK(items[i] != nullptr && m.items[i] == items[i]);
    free(items[i]);
  }
  free(items);

  // Without a name receiver the count and items are the same.
  int again = -1;
  char **items2 = UT_parseOption(opt.c_str(), nullptr, &again);
  FUZZ_CHECK(again == count);
  for (int i = 0; i < again; i++)
    free(items2[i]);
  free(items2);

  // The parsed name is carried by the option in any case, a longer name is not.
  FUZZ_CHECK(UT_compareOption(opt.c_str(), name) == 1);
  FUZZ_CHECK(UT_compareOption(opt.c_str(), upper(name).c_str()) == 1);
  FUZZ_CHECK(UT_compareOption(opt.c_str(), lower(name).c_str()) == 1);
  FUZZ_CHECK(UT_compareOption(opt.c_str(), (std::string(name) + "x").c_str()) == 0);
  free(name);

  char *value = UT_getOptionValue(opt.c_str());
  if (m.items.size() == 1)
    FUZZ_CHECK(value != nullptr && m.items[0] == value);
  else
    FUZZ_CHECK(value == nullptr);
  free(value);
}

void check_strings(const std::string &a, const std::string &b) {
  const char *s = a.c_str(), *t = b.c_str();
  int ab = UT_strcasecmp(s, t);
  FUZZ_CHECK(sign(ab) == model_compare(a, b, std::string::npos));
  FUZZ_CHECK(sign(UT_strcasecmp(t, s)) == -sign(ab));
  FUZZ_CHECK(UT_strcasecmp(s, upper(a).c_str()) == 0);
  for (int n : {1, 2, 4, static_cast<int>(a.size()) + 1}) {
    int r = UT_strncasecmp(s, t, n);
    FUZZ_CHECK(sign(r) == model_compare(a, b, static_cast<size_t>(n)));
  }

  char *found = UT_strrstr(s, t);
  size_t at = b.empty() ? a.size() : a.rfind(b);
  if (at == std::string::npos) {
    FUZZ_CHECK(found == nullptr);
  } else {
    FUZZ_CHECK(found == s + at);
  }
  FUZZ_CHECK(UT_strrstr(nullptr, t) == nullptr);

  bool ends = !a.empty() && !b.empty() && a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
  FUZZ_CHECK(UT_EndsWith(s, t) == (ends ? 1 : 0));

  char *copy = UT_strAlloc(s, __FILE__, __LINE__);
  FUZZ_CHECK(copy != nullptr && copy != s && a == copy);
  free(copy);
}

void check_list(const std::vector<std::string> &texts, const std::string &name) {
  std::vector<char *> list;
  for (const std::string &t : texts)
    list.push_back(const_cast<char *>(t.c_str()));
  int n = static_cast<int>(list.size());
  list.push_back(nullptr);

  // The first entry carrying the name decides, whatever follows it.
  std::string expect;
  bool has = false;
  for (const std::string &t : texts) {
    if (UT_compareOption(t.c_str(), name.c_str()) == 1) {
      Model m = model(t);
      has = m.items.size() == 1;
      if (has)
        expect = m.items[0];
      break;
    }
  }
  for (int count : {n, -1}) {
    char *v = UT_getOptionListValue(list.data(), count, name.c_str());
    FUZZ_CHECK((v != nullptr) == has);
    if (v)
      FUZZ_CHECK(expect == v);
    free(v);
  }
  // Entries past the count are not looked at.
  char *none = UT_getOptionListValue(list.data(), 0, name.c_str());
  FUZZ_CHECK(none == nullptr);
  FUZZ_CHECK(UT_getOptionListValue(nullptr, n, name.c_str()) == nullptr);
  FUZZ_CHECK(UT_getOptionListValue(list.data(), n, nullptr) == nullptr);
}

// A known name is its own nearest; any other nearest is at most two edits
// away, so the lengths of the names differ by two at most.
void check_nearest(const std::string &opt) {
  const UT_KnownOption *known = UT_findKnownOption(opt.c_str());
  const UT_KnownOption *nearest = UT_nearestOption(opt.c_str(), ~0u);
  if (known != nullptr)
    FUZZ_CHECK(nearest == known);
  if (nearest != nullptr) {
    const size_t n = model(opt).name.size(), m = std::strlen(nearest->name);
    FUZZ_CHECK(n <= m + 2 && m <= n + 2);
  }
  FUZZ_CHECK(UT_nearestOption(opt.c_str(), 0) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzTexts in(data, size);
  std::vector<std::string> texts;
  while (in.more() && texts.size() < 64)
    texts.push_back(in.next());
  if (texts.empty())
    texts.push_back("");
  if (texts.size() < 2)
    texts.push_back("");

  for (const std::string &t : texts) {
    check_parse(t);
    check_nearest(t);
  }
  check_strings(texts[0], texts[1]);
  check_list(texts, model(texts[1]).name);

  FUZZ_CHECK(UT_compareOption(nullptr, texts[1].c_str()) == (texts[1].empty() ? 1 : 0));
  int count = -1;
  char **none = UT_parseOption(nullptr, nullptr, &count);
  FUZZ_CHECK(none == nullptr && count == 0);
  return 0;
}
