/*
 * Turns snapshot values and symbol-table records into the text the views print, and reports
 * failures in one shape. printRun passes the run's texts through shown and its times through
 * timeText; writeFlameView hands a failed write to fail, whose 1 becomes its own status. The
 * functions keep no state between calls.
 */
#include "view_common.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "flame.h"
#include "snapshot_util.h"

int fail(const char *path, std::string reason) {
  // Some of the library's texts span two lines.
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  std::fprintf(stderr, "vtsnap: %s: %s\n", path, reason.c_str());
  return 1;
}

// Whole seconds go through gmtime_r and the remainder follows as three digits: 1234567 splits into
// 1234 s and 567 ms, giving "1970-01-01 00:20:34.567 UTC".
std::string timeText(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  tm t;
  gmtime_r(&seconds, &t);
  char text[64];
  // strftime returns the length without the NUL, so the milliseconds start on that NUL and the two
  // parts form one string.
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  std::snprintf(text + n, sizeof text - n, ".%03d UTC", static_cast<int>(ms % 1000));
  return text;
}

std::string htmlEscaped(const std::string &s) {
  std::string out;
  for (char c : s)
    switch (c) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  return out;
}

const char *shown(const char *text) { return text != nullptr && *text != '\0' ? text : "-"; }

// 100.0 comes first so that the arithmetic is done in double: 1 of 8 gives 12.5, where integer
// division would give 0.
double percent(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

void printRun(const char *path, const SymbolTable &table) {
  const Snap_RunInfo &r = table.run;
  std::printf("Snapshot     %s\n", path);
  std::printf("Application  %s\n", shown(r.application));
  std::printf("Agent        %s\n", shown(r.version));
  std::printf("Host         %s: %s %d on %s, %.0f MHz, locale %s\n", shown(r.name), shown(r.os), r.os_version,
              shown(r.machine), static_cast<uint32_t>(r.speed) / 1e6, shown(r.locale));
  std::printf("VM started   %s\n", timeText(table.times.vmStartTime).c_str());
  std::printf("Counted from %s\n", timeText(table.times.clearTime).c_str());
  std::printf("Snapshot at  %s (%.3f s of counting)\n", timeText(table.times.currentTime).c_str(),
              (table.times.currentTime - table.times.clearTime) / 1000.0);
}

void printSections(const std::vector<SnapshotSection> &sections) {
  std::printf("Sections    ");
  // The last entry is recognised by its address, so the loop must take references; copies would
  // leave a comma after it.
  for (const SnapshotSection &s : sections)
    std::printf(" %s (type %d, %d bytes)%s", s.name.c_str(), s.type, s.size, &s == &sections.back() ? "" : ",");
  std::printf("\n\n");
}

void printClasses(const SymbolTable &table) {
  std::vector<char> line(512);
  auto print = [&line](auto &record) {
    int n = record.format(line.data(), static_cast<int>(line.size()));
    // A length of size() or more means the line was cut, since the NUL needs a place too: 512
    // characters take 513 bytes. The larger buffer is kept for later records.
    if (n >= static_cast<int>(line.size())) {
      line.resize(static_cast<size_t>(n) + 1);
      record.format(line.data(), static_cast<int>(line.size()));
    }
    std::fputs(line.data(), stdout);
  };
  // The records' own line forms, over NUL-terminated copies of one
  // record's texts at a time; the records own nothing.
  std::string first, second;
  for (const SymbolTable::Class &c : table.classes) {
    first = table.className(c);
    second = table.sourceName(c);
    Snap_Class rc;
    rc.id = c.id;
    rc.handle = c.handle;
    rc.num_methods = c.num_methods;
    // The record points into first and second, so it has to be printed before either is assigned
    // again.
    rc.name = first.data();
    rc.source_name = second.data();
    print(rc);
    for (const SymbolTable::Method *m = table.methodsBegin(c); m != table.methodsEnd(c); ++m) {
      first = table.methodName(*m);
      second = table.signature(*m);
      Snap_Method rm;
      rm.id = m->id;
      rm.num_lines = m->num_lines;
      rm.start_line = m->start_line;
      rm.name = first.data();
      rm.signature = second.data();
      print(rm);
    }
  }
}

int writeFlameView(const FrameSource &frames, const std::string &title, const std::string &html_path) {
  std::string problem;
  if (!writeFlameGraph(frames, title, html_path, problem))
    return fail(html_path.c_str(), problem);
  std::printf("Flame graph written to %s\n", html_path.c_str());
  return 0;
}

// A table without a file, or whose section cannot be had, is left as it is, and the problem text
// is dropped.
void releaseSymbolPages(const SymbolTable &table) {
  SectionBytes symbols;
  std::string problem;
  if (table.file != nullptr && table.file->section(UT_SECTION_SYMBOL_TABLE, symbols, problem))
    table.file->release(symbols);
}
