/*
 * Reads a coverage snapshot and writes it as a text summary, as class records, or as LCOV and
 * Cobertura reports. coverageView does the reading and picks the outputs; the writers then walk
 * the classes and have each method's lines composed by coverageOf when they reach it, so that the
 * lines of the whole snapshot are not held at once. The summary counts lines method by method
 * through Tally, while the reports first merge lines by number in a map, so the two can give
 * different totals for the same snapshot.
 */
#include "view_coverage.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>

#include "view_common.h"

namespace {

// Running counts for one method, one class or the whole snapshot, depending on how many methods
// are added. Lines are counted per method: a line that two methods share counts twice. The
// comparisons and flags add 0 or 1, so run counts lines, not hits.
struct Tally {
  uint64_t lines = 0, run = 0, methods = 0, entered = 0;
  void add(const CoverageMethod &m) {
    for (const CoverageLine &l : m.lines) {
      ++lines;
      run += l.hits != 0;
    }
    ++methods;
    entered += m.entered;
  }
};

// "14, 17-19, 30": the lines not run, runs of neighbours joined.
std::string uncovered(const std::vector<CoverageLine> &lines) {
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].hits != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    // A run grows only while the next entry is also not run and its number follows directly.
    // Entries 14, 17, 18 and 19, all without hits, give "14, 17-19": the gap after 14 ends the
    // first run although no executed line lies between.
    while (j + 1 < lines.size() && lines[j + 1].hits == 0 && lines[j + 1].line == lines[j].line + 1)
      ++j;
    if (!out.empty())
      out += ", ";
    out += std::to_string(lines[i].line);
    if (j > i)
      out += "-" + std::to_string(lines[j].line);
    // Entry j was the last one written, so the scan goes on behind it; this also guarantees
    // progress when the run is a single line.
    i = j + 1;
  }
  return out;
}

// The methods of a class of the table with their lines, made when asked
// for: the reading keeps only where their lines lie.
std::vector<CoverageMethod> methodsOf(const CoverageReading &r, const SymbolTable::Class &c) {
  std::vector<CoverageMethod> out;
  out.reserve(static_cast<size_t>(c.num_methods));
  // A class's methods lie side by side in the table, from c.first on, and coverageOf takes the
  // index in the whole table, not the place within the class.
  for (size_t i = c.first; i < c.first + static_cast<size_t>(c.num_methods); ++i)
    out.push_back(r.coverageOf(i));
  return out;
}

void printSummary(const char *path, const CoverageReading &r, const std::vector<SnapshotSection> &sections) {
  printRun(path, r);
  Tally all;
  // The totals are printed above the classes, so they need a pass of their own. It keeps one
  // method's lines at a time, and the loop below composes them again, class by class.
  for (const SymbolTable::Class &c : r.classes)
    for (size_t i = c.first; i < c.first + static_cast<size_t>(c.num_methods); ++i)
      all.add(r.coverageOf(i));
  std::printf("Coverage     %" PRIu64 " of %" PRIu64 " lines (%.1f%%), %" PRIu64 " of %" PRIu64
              " methods entered, %zu classes\n",
              all.run, all.lines, percent(all.run, all.lines), all.entered, all.methods, r.classes.size());
  printSections(sections);
  for (const SymbolTable::Class &c : r.classes) {
    const std::vector<CoverageMethod> methods = methodsOf(r, c);
    Tally t;
    for (const CoverageMethod &m : methods)
      t.add(m);
    const std::string name(r.className(c)), source(r.sourceName(c));
    std::printf("Class %s (%s): %" PRIu64 " of %" PRIu64 " lines, %.1f%%, %" PRIu64 " of %" PRIu64 " methods\n",
                name.c_str(), shown(source.c_str()), t.run, t.lines, percent(t.run, t.lines), t.entered, t.methods);
    for (const CoverageMethod &m : methods) {
      Tally one;
      one.add(m);
      std::string rest = m.entered ? "" : "  not entered";
      // Empty when each line was run, and also for a method without line entries, which then shows
      // 0 of 0 and 0.0%.
      std::string missed = uncovered(m.lines);
      if (!missed.empty())
        rest += "  uncovered: " + missed;
      std::printf("  %5" PRIu64 " of %-5" PRIu64 " %6.1f%%  %s%s%s\n", one.run, one.lines, percent(one.run, one.lines),
                  m.name.c_str(), m.signature.c_str(), rest.c_str());
    }
  }
}

// Opens a report file; false after one line saying why.
std::FILE *create(const char *path, const std::string &file) {
  std::FILE *out = std::fopen(file.c_str(), "w");
  if (out == nullptr)
    fail(path, "cannot write " + file + ": " + std::strerror(errno));
  return out;
}

bool finish(const char *path, const std::string &file, std::FILE *out) {
  // The error flag has to be read before fclose, which ends the stream. fclose writes out what is
  // still buffered and can fail itself, so its result counts too; it stands left of && so that the
  // file is closed even after an earlier error.
  bool ok = !std::ferror(out);
  ok = std::fclose(out) == 0 && ok;
  if (!ok)
    fail(path, "cannot write " + file + ": " + std::strerror(errno));
  return ok;
}

// Each line once, run when any method ran it.
void addHits(std::map<int32_t, uint32_t> &hits, const CoverageMethod &m) {
  // Indexing creates the entry with 0, so lines that were not run are in the map as well; rate and
  // the LF count rely on that. The larger count wins rather than the sum: 3 and 5 hits on one line
  // give 5.
  for (const CoverageLine &l : m.lines)
    hits[l.line] = std::max(hits[l.line], l.hits);
}

std::map<int32_t, uint32_t> lineHits(const std::vector<CoverageMethod> &methods) {
  std::map<int32_t, uint32_t> hits;
  for (const CoverageMethod &m : methods)
    addHits(hits, m);
  return hits;
}

// A fraction from 0 to 1, as the Cobertura attributes are written, not a percentage: 3 of 4 lines
// give 0.75. An empty map gives 0.
double rate(const std::map<int32_t, uint32_t> &hits) {
  uint64_t run = 0;
  for (const auto &h : hits)
    run += h.second != 0;
  return hits.empty() ? 0.0 : static_cast<double>(run) / static_cast<double>(hits.size());
}

}  // namespace

std::string sourcePath(const std::string &class_name, const std::string &source) {
  size_t dot = class_name.rfind('.');
  // The last dot stays in dir and becomes the closing slash: "com.acme.Parser" gives "com/acme/".
  // A class without a package has an empty dir, so its path is the bare file name.
  std::string dir = dot == std::string::npos ? "" : class_name.substr(0, dot + 1);
  for (char &c : dir)
    if (c == '.')
      c = '/';
  if (!source.empty())
    return dir + source;
  // With no source named, "com.acme.Parser$Token" leaves "Parser$Token", cut at the first $ to
  // "Parser", hence "com/acme/Parser.java". Without a $, find returns npos and the whole name is
  // kept.
  std::string simple = class_name.substr(dot == std::string::npos ? 0 : dot + 1);
  return dir + simple.substr(0, simple.find('$')) + ".java";
}

void writeLcov(const CoverageReading &r, std::FILE *out) {
  // Grouping by path puts nested classes in the record of their outer class's file. The map also
  // orders the files by path, so the output does not depend on the order of the classes. The
  // pointers go into r.classes, which must stay unchanged meanwhile.
  std::map<std::string, std::vector<const SymbolTable::Class *>> files;
  for (const SymbolTable::Class &c : r.classes)
    files[sourcePath(std::string(r.className(c)), std::string(r.sourceName(c)))].push_back(&c);
  for (const auto &[file, classes] : files) {
    std::fprintf(out, "TN:\nSF:%s\n", file.c_str());
    // The file's lines are gathered as its methods are written.
    std::map<int32_t, uint32_t> hits;
    size_t functions = 0;
    uint64_t entered = 0;
    for (const SymbolTable::Class *c : classes) {
      const std::string cls(r.className(*c));
      for (size_t i = c->first; i < c->first + static_cast<size_t>(c->num_methods); ++i) {
        const CoverageMethod m = r.coverageOf(i);
        // FN needs a line number, taken from the method's first line entry. A method without
        // entries has none, so it is left out of FNF and FNH too.
        if (m.lines.empty())
          continue;
        // The class is part of the name because several classes can share one file record, and
        // FNDA is matched to its FN by this name.
        std::string name = cls + "." + m.name + m.signature;
        std::fprintf(out, "FN:%d,%s\nFNDA:%d,%s\n", m.lines.front().line, name.c_str(), m.entered ? 1 : 0,
                     name.c_str());
        ++functions;
        entered += m.entered;
        addHits(hits, m);
      }
    }
    std::fprintf(out, "FNF:%zu\nFNH:%" PRIu64 "\n", functions, entered);
    uint64_t run = 0;
    for (const auto &[line, count] : hits) {
      std::fprintf(out, "DA:%d,%u\n", line, count);
      run += count != 0;
    }
    std::fprintf(out, "LF:%zu\nLH:%" PRIu64 "\nend_of_record\n", hits.size(), run);
  }
}

void writeCobertura(const CoverageReading &r, int64_t timestamp_ms, std::FILE *out) {
  std::map<std::string, std::vector<const SymbolTable::Class *>> packages;
  for (const SymbolTable::Class &c : r.classes) {
    const std::string name(r.className(c));
    size_t dot = name.rfind('.');
    packages[dot == std::string::npos ? "" : name.substr(0, dot)].push_back(&c);
  }
  // The root element carries the totals as attributes, so they are counted before anything is
  // written. Lines are distinct within a class and then summed over the classes.
  uint64_t lines = 0, run = 0;
  for (const SymbolTable::Class &c : r.classes)
    for (const auto &h : lineHits(methodsOf(r, c))) {
      ++lines;
      run += h.second != 0;
    }
  std::fprintf(out, "<?xml version=\"1.0\" ?>\n<!DOCTYPE coverage SYSTEM "
                    "\"http://cobertura.sourceforge.net/xml/coverage-04.dtd\">\n");
  std::fprintf(out,
               "<coverage line-rate=\"%.4f\" branch-rate=\"0\" lines-covered=\"%" PRIu64 "\" lines-valid=\"%" PRIu64
               "\" branches-covered=\"0\" branches-valid=\"0\" complexity=\"0\" version=\"1\" timestamp=\"%" PRId64
               "\">\n<sources>\n<source>.</source>\n</sources>\n<packages>\n",
               lines == 0 ? 0.0 : static_cast<double>(run) / static_cast<double>(lines), run, lines, timestamp_ms);
  for (const auto &[package, classes] : packages) {
    std::map<int32_t, uint32_t> in_package;
    for (const SymbolTable::Class *c : classes)
      for (size_t i = c->first; i < c->first + static_cast<size_t>(c->num_methods); ++i)
        addHits(in_package, r.coverageOf(i));
    std::fprintf(out, "<package name=\"%s\" line-rate=\"%.4f\" branch-rate=\"0\" complexity=\"0\">\n<classes>\n",
                 htmlEscaped(package).c_str(), rate(in_package));
    for (const SymbolTable::Class *c : classes) {
      const std::vector<CoverageMethod> methods = methodsOf(r, *c);
      // The class's own line list is merged over its methods, while the method elements below list
      // each method's entries as they were recorded.
      std::map<int32_t, uint32_t> hits = lineHits(methods);
      const std::string name(r.className(*c));
      std::fprintf(out,
                   "<class name=\"%s\" filename=\"%s\" line-rate=\"%.4f\" branch-rate=\"0\" complexity=\"0\">\n"
                   "<methods>\n",
                   htmlEscaped(name).c_str(), htmlEscaped(sourcePath(name, std::string(r.sourceName(*c)))).c_str(),
                   rate(hits));
      for (const CoverageMethod &m : methods) {
        std::map<int32_t, uint32_t> own;
        addHits(own, m);
        std::fprintf(out, "<method name=\"%s\" signature=\"%s\" line-rate=\"%.4f\" branch-rate=\"0\">\n<lines>\n",
                     htmlEscaped(m.name).c_str(), htmlEscaped(m.signature).c_str(), rate(own));
        for (const CoverageLine &l : m.lines)
          std::fprintf(out, "<line number=\"%d\" hits=\"%u\" branch=\"false\"/>\n", l.line, l.hits);
        std::fprintf(out, "</lines>\n</method>\n");
      }
      std::fprintf(out, "</methods>\n<lines>\n");
      for (const auto &[line, count] : hits)
        std::fprintf(out, "<line number=\"%d\" hits=\"%u\" branch=\"false\"/>\n", line, count);
      std::fprintf(out, "</lines>\n</class>\n");
    }
    std::fprintf(out, "</classes>\n</package>\n");
  }
  std::fprintf(out, "</packages>\n</coverage>\n");
}

int coverageView(const char *path, const SnapshotReading &file, const CoverageViewOptions &options) {
  CoverageReading reading;
  std::string problem;
  if (!readCoverageSnapshot(file, reading, problem))
    return fail(path, problem);
  bool reports = !options.lcov.empty() || !options.cobertura.empty();
  // create and finish have already written the failure line, so a plain 1 is returned here. A
  // failed LCOV report ends the call before the Cobertura file is opened.
  if (!options.lcov.empty()) {
    std::FILE *out = create(path, options.lcov);
    if (out == nullptr)
      return 1;
    writeLcov(reading, out);
    if (!finish(path, options.lcov, out))
      return 1;
  }
  if (!options.cobertura.empty()) {
    std::FILE *out = create(path, options.cobertura);
    if (out == nullptr)
      return 1;
    // The report is stamped with the snapshot's time, not the time of the run, so the same
    // snapshot gives the same file again.
    writeCobertura(reading, reading.times.currentTime, out);
    if (!finish(path, options.cobertura, out))
      return 1;
  }
  if (reports)
    return 0;
  if (options.classes)
    printClasses(reading);
  else
    printSummary(path, reading, file.sections());
  std::fflush(stdout);
  return 0;
}
