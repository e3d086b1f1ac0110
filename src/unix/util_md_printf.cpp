#include "util_md_printf.h"

#include <cstdio>
#include <cstring>

namespace {

// What the standard formatter reported, never less than nothing.
int counted(int n) { return n > 0 ? n : 0; }

int writeRaw(const char *text, size_t n) { return counted(static_cast<int>(std::fwrite(text, 1, n, stdout))); }

// The collected directive as the standard formatter gets it. Characters
// that change which argument is read or how wide it is ('*', '$', 'n', 'l',
// 'L', 'z', 'j', 't', 'q', ...) would make it read a value we did not take,
// so only flags, digits and the precision dot pass, plus 'h' for integers.
void effectiveDirective(const char *directive, size_t len, char conversion, char *out) {
  const bool integer = std::strchr("duxX", conversion) != nullptr;
  size_t n = 0;
  out[n++] = '%';
  for (size_t i = 1; i + 1 < len; ++i) {
    const char c = directive[i];
    if ((c >= '0' && c <= '9') || std::strchr("-+ #'.", c) != nullptr || (integer && c == 'h'))
      out[n++] = c;
  }
  out[n++] = conversion;
  out[n] = '\0';
}

// Formats one value with the directive that ends in its conversion.
int convert(const char *directive, size_t len, va_list *args) {
  const char conversion = directive[len - 1];
  char fmt[UT_PRINTF_DIRECTIVE_SIZE];
  switch (conversion) {
  case '%':
    return writeRaw("%", 1);
  case 's': {
    const char *text = va_arg(*args, const char *);
    if (text == nullptr)
      return writeRaw("(null)", 6);
    effectiveDirective(directive, len, conversion, fmt);
    return counted(std::printf(fmt, text));
  }
  case 'e':
  case 'f':
  case 'g': {
    const double value = va_arg(*args, double);
    effectiveDirective(directive, len, conversion, fmt);
    return counted(std::printf(fmt, value));
  }
  case 'p': {
    void *value = va_arg(*args, void *);
    effectiveDirective(directive, len, conversion, fmt);
    return counted(std::printf(fmt, value));
  }
  default: {  // c d u x X: one 32-bit word
    const int value = va_arg(*args, int);
    effectiveDirective(directive, len, conversion, fmt);
    return counted(std::printf(fmt, value));
  }
  }
}

bool isConversion(char c) { return c != '\0' && std::strchr("%sefgcduxXp", c) != nullptr; }

bool continuesSpec(char c) { return c == '.' || c == 'h' || c == 'l' || (c >= '0' && c <= '9'); }

}  // namespace

extern "C" {

int UT_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = UT_vprintf(format, args);
  va_end(args);
  return n;
}

int UT_vprintf(const char *format, va_list args) {
  if (format == nullptr)
    return 0;
  va_list ap;
  va_copy(ap, args);
  int written = 0;
  const char *p = format;
  while (*p != '\0') {
    if (*p == '\\') {
      const size_t n = p[1] != '\0' ? 2 : 1;
      written += writeRaw(p, n);
      p += n;
      continue;
    }
    if (*p != '%') {
      written += std::fputc(*p, stdout) == EOF ? 0 : 1;
      ++p;
      continue;
    }
    char directive[UT_PRINTF_DIRECTIVE_SIZE];
    size_t len = 0;
    directive[len++] = *p++;
    for (;;) {
      const char c = *p;
      // The format ends, or the buffer is full, before a conversion: what was
      // collected is written as it stands and the walk resumes at c.
      if (c == '\0' || len == sizeof directive - 1) {
        written += writeRaw(directive, len);
        break;
      }
      directive[len++] = c;
      ++p;
      if (isConversion(c)) {
        directive[len] = '\0';
        written += convert(directive, len, &ap);
        break;
      }
      if (!continuesSpec(c)) {
        std::fprintf(stderr, "UT_vprintf: unsupported format specifier %c\n", c);
      }
    }
  }
  va_end(ap);
  return written;
}
}
