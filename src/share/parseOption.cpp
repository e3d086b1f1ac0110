/*
 * Splits an option text into a name and items, and looks options up in arrays. Parsing works on a
 * private copy: the name is taken off first, then the rest is walked once to count the items and
 * once more to copy them. The value lookups combine this parse with the name test, which reads the
 * text in place. Item arrays end at a null entry, which their release relies on.
 */
#include "parseOption.h"

#include "general_string.h"

#include <cstdlib>
#include <cstring>

namespace {

// Longest list UT_getOptionListValue walks when the caller gives no count.
constexpr int kMaxListEntries = 1000;

// The "=" that ends the name: the first one after some other character.
char *nameEnd(char *text) {
  // A leading run of "=" is stepped over, so "=a=b" splits into the name "=a" and the value "b",
  // while "==" is all name.
  char *p = text;
  while (*p == '=')
    ++p;
  return std::strchr(p, '=');
}

}  // namespace

// Returns a heap copy of the name at *cursor and moves the cursor to the
// value part, or makes the text at the cursor empty when there is none.
// Null when the copy cannot be made.
static char *getNextOption(char **cursor) {
  char *name = UT_strAlloc(*cursor, __FILE__, __LINE__);
  if (name == nullptr)
    return nullptr;
  char *eq = nameEnd(name);
  if (eq != nullptr) {
    *eq = '\0';
    *cursor += std::strlen(name) + 1;
  } else {
    **cursor = '\0';
  }
  return name;
}

namespace {

// Calls f(item, length) for each non-empty comma-separated piece of value.
template <typename F> void forEachItem(const char *value, F f) {
  while (*value != '\0') {
    const std::size_t len = std::strcspn(value, ",");
    if (len > 0)
      f(value, len);
    value += len;
    if (*value == ',')
      ++value;
  }
}

}  // namespace

extern "C" {

int UT_compareOption(const char *option, const char *name) {
  if (name != nullptr) {
    for (; *name != '\0'; ++name, ++option) {
      if (option == nullptr || *option == '\0')
        return 0;
      if (UT_strncasecmp(option, name, 1) != 0)
        return 0;
    }
  }
  // The loop has proved a common prefix and no more: for the name -vt_quiet, option now stands at
  // "=" in "-vt_quiet=1" but at "l" in "-vt_quietly".
  return (option == nullptr || *option == '\0' || *option == '=') ? 1 : 0;
}

char **UT_parseOption(const char *option, char **nameOut, int *countOut) {
  if (nameOut != nullptr)
    *nameOut = nullptr;
  if (countOut != nullptr)
    *countOut = 0;
  char *work = UT_strAlloc(option != nullptr ? option : "", __FILE__, __LINE__);
  if (work == nullptr)
    return nullptr;
  char *cursor = work;
  char *name = getNextOption(&cursor);
  if (name == nullptr) {
    std::free(work);
    return nullptr;
  }

  int count = 0;
  // Counting and copying must share one walker, or the copies could run past the array sized from
  // this count.
  forEachItem(cursor, [&](const char *, std::size_t) { ++count; });
  char **items = nullptr;
  bool ok = true;
  if (count > 0) {
    // The extra zeroed entry ends the array. The zero fill also keeps a half-filled array
    // releasable, since UT_freeOptionItems stops at the first slot not yet set.
    items = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
    ok = items != nullptr;
    int i = 0;
    if (ok) {
      forEachItem(cursor, [&](const char *item, std::size_t len) {
        char *copy = ok ? strndup(item, len) : nullptr;
        if (copy == nullptr)
          ok = false;
        else
          items[i++] = copy;
      });
    }
    if (!ok) {
      UT_freeOptionItems(items);
      items = nullptr;
      count = 0;
    }
  }
  std::free(work);

  if (ok && nameOut != nullptr)
    *nameOut = name;
  else
    std::free(name);
  if (countOut != nullptr)
    *countOut = count;
  return items;
}

char *UT_getOptionValue(const char *option) {
  int count = 0;
  char **items = UT_parseOption(option, nullptr, &count);
  if (items == nullptr)
    return nullptr;
  char *value = nullptr;
  if (count == 1) {
    // The item passes to the caller; clearing its slot makes the release below free just the
    // array.
    value = items[0];
    items[0] = nullptr;
  }
  UT_freeOptionItems(items);
  return value;
}

char *UT_getOptionListValue(char **options, int count, const char *name) {
  if (options == nullptr || name == nullptr)
    return nullptr;
  if (count < 0)
    count = kMaxListEntries;
  // The first match decides even when it yields null; later entries of the same name are not
  // tried.
  for (int i = 0; i < count && options[i] != nullptr; ++i) {
    if (UT_compareOption(options[i], name))
      return UT_getOptionValue(options[i]);
  }
  return nullptr;
}

void UT_freeOptionItems(char **items) {
  if (items == nullptr)
    return;
  for (char **item = items; *item != nullptr; ++item)
    std::free(*item);
  std::free(items);
}

int UT_flagValue(const char *value) {
  if (value == nullptr)
    return -1;
  if (UT_strcasecmp(value, "true") == 0)
    return 1;
  if (UT_strcasecmp(value, "false") == 0)
    return 0;
  return -1;
}

int UT_findLastOption(const char *const *options, int count, const char *name) {
  if (options == nullptr)
    return -1;
  // A null entry does not end this walk, so count must not exceed the array's length.
  for (int i = count - 1; i >= 0; --i)
    if (UT_compareOption(options[i], name))
      return i;
  return -1;
}
}
