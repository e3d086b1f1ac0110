#include "general_string.h"

#include <cstdlib>
#include <cstring>

namespace {

// Lower case in the POSIX locale only: option names are ASCII and must not
// change meaning with the user's locale.
int lower(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
}

}  // namespace

extern "C" {

int UT_strcasecmp(const char *a, const char *b) {
  while (*a != '\0' && *b != '\0' && lower(*a) == lower(*b)) {
    ++a;
    ++b;
  }
  return lower(*a) - lower(*b);
}

int UT_strncasecmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i, ++a, ++b) {
    const int d = lower(*a) - lower(*b);
    if (d != 0 || *a == '\0')
      return d;
  }
  return 0;
}

char *UT_strrstr(const char *s, const char *t) {
  if (s == nullptr)
    return nullptr;
  const std::size_t slen = std::strlen(s);
  if (t == nullptr || *t == '\0')
    return const_cast<char *>(s + slen);
  const std::size_t tlen = std::strlen(t);
  if (tlen > slen)
    return nullptr;
  // Candidate end positions from the right; the last character of t is the
  // quick test, the rest is compared backwards.
  for (std::size_t end = slen; end >= tlen; --end) {
    if (s[end - 1] != t[tlen - 1])
      continue;
    std::size_t k = 1;
    while (k < tlen && s[end - 1 - k] == t[tlen - 1 - k])
      ++k;
    if (k == tlen)
      return const_cast<char *>(s + end - tlen);
  }
  return nullptr;
}

int UT_EndsWith(const char *s, const char *suffix) {
  if (s == nullptr || suffix == nullptr || *s == '\0' || *suffix == '\0')
    return 0;
  const std::size_t slen = std::strlen(s);
  const std::size_t xlen = std::strlen(suffix);
  if (slen < xlen || s[slen - 1] != suffix[xlen - 1])
    return 0;
  return std::memcmp(s + slen - xlen, suffix, xlen) == 0 ? 1 : 0;
}

char *UT_strAlloc(const char *s, const char * /*file*/, int /*line*/) {
  if (s == nullptr)
    return nullptr;
  const std::size_t len = std::strlen(s);
  char *copy = static_cast<char *>(std::calloc(len + 1, 1));
  if (copy != nullptr)
    std::memcpy(copy, s, len);
  return copy;
}
}
