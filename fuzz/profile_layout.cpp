// The profile snapshot's three sections made of arbitrary bytes (as
// FuzzSections cuts them: "SymbolTable", "Method Data", "Line Info"), read
// with the layout's bounded readers. Checked: a reading is accepted or
// refused naming one section; the symbol table alone reads as it does
// within the whole; every class holds the methods it announces, each found
// by its id.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "fuzz_sections.h"
#include "profile_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzSections in(data, size);
  if (!in.ok)
    return 0;
  const SectionBytes *parts = in.parts;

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
