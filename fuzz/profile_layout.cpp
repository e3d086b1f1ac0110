// The profile snapshot's three sections made of arbitrary bytes (as
// FuzzSections cuts them: "SymbolTable", "Method Data", "Line Info"), read
// with the layout's bounded readers. Checked: a reading is accepted or
// refused naming one section; the symbol table alone reads as it does
// within the whole; it holds what the library's record readers read from
// the same bytes; every method is found by its id, the last of an id.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
  // The table in place holds what the library's record readers take from
  // the same bytes, and finds every method by its id.
  Snap_SectionReader r(parts[0].data, parts[0].data + parts[0].size, parts[0].swap);
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  r.read(run);
  r.read(times);
  FUZZ_CHECK(r.count() == symbols.classes.size());
  for (const SymbolTable::Class &c : symbols.classes) {
    Snap_Class cls;
    FUZZ_CHECK(r.read(cls));
    FUZZ_CHECK(cls.id == c.id && cls.handle == c.handle && cls.num_methods == c.num_methods);
    FUZZ_CHECK(symbols.className(c) == std::string_view(cls.name) &&
               symbols.sourceName(c) == std::string_view(cls.source_name));
    cls.release();
    for (const SymbolTable::Method *m = symbols.methodsBegin(c); m != symbols.methodsEnd(c); ++m) {
      Snap_Method method;
      FUZZ_CHECK(r.read(method));
      FUZZ_CHECK(method.id == m->id && symbols.methodName(*m) == std::string_view(method.name) &&
                 symbols.signature(*m) == std::string_view(method.signature));
      method.release();
      FUZZ_CHECK(&symbols.classOf(*m) == &c);
      const SymbolTable::Method *found = symbols.method(m->id);
      FUZZ_CHECK(found != nullptr && found->id == m->id && found >= m);
    }
  }
  FUZZ_CHECK(r.atEnd());
  return 0;
}
