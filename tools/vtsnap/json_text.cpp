/*
 * Copies a text into a growing string as a quoted JSON literal, asking utf8Length how many bytes
 * to take together wherever one is 0x80 or above.
 */
#include "json_text.h"

#include <cstdio>

namespace {

// Length of the UTF-8 sequence at s[at], or 0 when it is not one.
size_t utf8Length(const std::string &s, size_t at) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || at + n > s.size())
    return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80)
      return 0;
  // s[at + 1] exists, since n is at least 2 here and the sequence ends within s.
  unsigned char c1 = static_cast<unsigned char>(s[at + 1]);
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
    return 0;
  return n;
}

}  // namespace

void appendJsonString(std::string &out, const std::string &s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = utf8Length(s, i); n > 0) {
      out.append(s, i, n);
      // The loop's own ++i covers the remaining byte: a 3-byte sequence adds 2 here.
      i += n - 1;
    } else {
      // One byte is replaced and the scan goes on at the next.
      out += "\\ufffd";
    }
  }
  out += '"';
}
