// The profile snapshot's three sections made of arbitrary bytes, read with
// the layout's bounded readers. The first byte is the swap flag, the next
// two little-endian words the sizes of "SymbolTable" and "Method Data";
// "Line Info" takes the rest. Each section lies in a heap copy of exactly
// its size. Checked: a reading is accepted or refused naming one section;
// the symbol table alone reads as it does within the whole; every class
// holds the methods it announces, each found by its id.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "profile_layout.h"

namespace {

std::unique_ptr<char[]> copyOf(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> c(new char[size == 0 ? 1 : size]);
  if (size != 0)
    std::memcpy(c.get(), data, size);
  return c;
}

size_t word(const uint8_t *p) { return static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5)
    return 0;
  const char swap = static_cast<char>(data[0] & 1);
  size_t sizes[3] = {word(data + 1), word(data + 3), 0};
  data += 5;
  size -= 5;
  sizes[0] = std::min(sizes[0], size);
  sizes[1] = std::min(sizes[1], size - sizes[0]);
  sizes[2] = size - sizes[0] - sizes[1];
  std::unique_ptr<char[]> copies[3];
  SectionBytes parts[3];
  for (int i = 0; i < 3; ++i) {
    copies[i] = copyOf(data, sizes[i]);
    parts[i] = {copies[i].get(), sizes[i], swap};
    data += sizes[i];
  }

  ProfileReading reading;
  std::string problem;
  const bool ok = readProfileSections(parts[0], parts[1], parts[2], reading, problem);
  FUZZ_CHECK(ok || problem == "damaged SymbolTable section" || problem == "damaged Method Data section" ||
             problem == "damaged Line Info section");

  SymbolTable symbols;
  std::string symbols_problem;
  const bool symbols_ok = readSymbolTable(parts[0], symbols, symbols_problem);
  FUZZ_CHECK(symbols_ok == (ok || problem != "damaged SymbolTable section"));
  if (!symbols_ok)
    return 0;
  FUZZ_CHECK(symbols.classes.size() == reading.classes.size());
  for (const auto &c : symbols.classes) {
    FUZZ_CHECK(c->record.num_added == c->record.num_methods);
    for (int32_t m = 0; m < c->record.num_added; ++m) {
      auto it = symbols.methods.find(c->record.methods[m]->id);
      FUZZ_CHECK(it != symbols.methods.end());
    }
  }
  return 0;
}
