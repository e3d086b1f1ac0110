#include "view_coverage.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>

#include "view_common.h"

namespace {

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
    while (j + 1 < lines.size() && lines[j + 1].hits == 0 && lines[j + 1].line == lines[j].line + 1)
      ++j;
    if (!out.empty())
      out += ", ";
    out += std::to_string(lines[i].line);
    if (j > i)
      out += "-" + std::to_string(lines[j].line);
    i = j + 1;
  }
  return out;
}

void printSummary(const char *path, const CoverageReading &r, const std::vector<SnapshotSection> &sections) {
  printRun(path, r);
  Tally all;
  for (const CoverageClass &c : r.report.classes)
    for (const CoverageMethod &m : c.methods)
      all.add(m);
  std::printf("Coverage     %" PRIu64 " of %" PRIu64 " lines (%.1f%%), %" PRIu64 " of %" PRIu64
              " methods entered, %zu classes\n",
              all.run, all.lines, percent(all.run, all.lines), all.entered, all.methods, r.report.classes.size());
  printSections(sections);
  for (const CoverageClass &c : r.report.classes) {
    Tally t;
    for (const CoverageMethod &m : c.methods)
      t.add(m);
    std::printf("Class %s (%s): %" PRIu64 " of %" PRIu64 " lines, %.1f%%, %" PRIu64 " of %" PRIu64 " methods\n",
                c.name.c_str(), shown(c.source.c_str()), t.run, t.lines, percent(t.run, t.lines), t.entered, t.methods);
    for (const CoverageMethod &m : c.methods) {
      Tally one;
      one.add(m);
      std::string rest = m.entered ? "" : "  not entered";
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
  bool ok = !std::ferror(out);
  ok = std::fclose(out) == 0 && ok;
  if (!ok)
    fail(path, "cannot write " + file + ": " + std::strerror(errno));
  return ok;
}

// Each line once, run when any method ran it.
std::map<int32_t, uint32_t> lineHits(const std::vector<const CoverageMethod *> &methods) {
  std::map<int32_t, uint32_t> hits;
  for (const CoverageMethod *m : methods)
    for (const CoverageLine &l : m->lines)
      hits[l.line] = std::max(hits[l.line], l.hits);
  return hits;
}

double rate(const std::map<int32_t, uint32_t> &hits) {
  uint64_t run = 0;
  for (const auto &h : hits)
    run += h.second != 0;
  return hits.empty() ? 0.0 : static_cast<double>(run) / static_cast<double>(hits.size());
}

}  // namespace

std::string sourcePath(const CoverageClass &cls) {
  size_t dot = cls.name.rfind('.');
  std::string dir = dot == std::string::npos ? "" : cls.name.substr(0, dot + 1);
  for (char &c : dir)
    if (c == '.')
      c = '/';
  if (!cls.source.empty())
    return dir + cls.source;
  std::string simple = cls.name.substr(dot == std::string::npos ? 0 : dot + 1);
  return dir + simple.substr(0, simple.find('$')) + ".java";
}

void writeLcov(const CoverageReport &report, std::FILE *out) {
  std::map<std::string, std::vector<const CoverageClass *>> files;
  for (const CoverageClass &c : report.classes)
    files[sourcePath(c)].push_back(&c);
  for (const auto &[file, classes] : files) {
    std::fprintf(out, "TN:\nSF:%s\n", file.c_str());
    std::vector<const CoverageMethod *> methods;
    uint64_t entered = 0;
    for (const CoverageClass *c : classes)
      for (const CoverageMethod &m : c->methods) {
        if (m.lines.empty())
          continue;
        methods.push_back(&m);
        std::string name = c->name + "." + m.name + m.signature;
        std::fprintf(out, "FN:%d,%s\nFNDA:%d,%s\n", m.lines.front().line, name.c_str(), m.entered ? 1 : 0,
                     name.c_str());
        entered += m.entered;
      }
    std::fprintf(out, "FNF:%zu\nFNH:%" PRIu64 "\n", methods.size(), entered);
    std::map<int32_t, uint32_t> hits = lineHits(methods);
    uint64_t run = 0;
    for (const auto &[line, count] : hits) {
      std::fprintf(out, "DA:%d,%u\n", line, count);
      run += count != 0;
    }
    std::fprintf(out, "LF:%zu\nLH:%" PRIu64 "\nend_of_record\n", hits.size(), run);
  }
}

void writeCobertura(const CoverageReport &report, int64_t timestamp_ms, std::FILE *out) {
  std::map<std::string, std::vector<const CoverageClass *>> packages;
  for (const CoverageClass &c : report.classes) {
    size_t dot = c.name.rfind('.');
    packages[dot == std::string::npos ? "" : c.name.substr(0, dot)].push_back(&c);
  }
  uint64_t lines = 0, run = 0;
  for (const CoverageClass &c : report.classes) {
    std::vector<const CoverageMethod *> methods;
    for (const CoverageMethod &m : c.methods)
      methods.push_back(&m);
    for (const auto &h : lineHits(methods)) {
      ++lines;
      run += h.second != 0;
    }
  }
  std::fprintf(out, "<?xml version=\"1.0\" ?>\n<!DOCTYPE coverage SYSTEM "
                    "\"http://cobertura.sourceforge.net/xml/coverage-04.dtd\">\n");
  std::fprintf(out,
               "<coverage line-rate=\"%.4f\" branch-rate=\"0\" lines-covered=\"%" PRIu64 "\" lines-valid=\"%" PRIu64
               "\" branches-covered=\"0\" branches-valid=\"0\" complexity=\"0\" version=\"1\" timestamp=\"%" PRId64
               "\">\n<sources>\n<source>.</source>\n</sources>\n<packages>\n",
               lines == 0 ? 0.0 : static_cast<double>(run) / static_cast<double>(lines), run, lines, timestamp_ms);
  for (const auto &[package, classes] : packages) {
    std::vector<const CoverageMethod *> in_package;
    for (const CoverageClass *c : classes)
      for (const CoverageMethod &m : c->methods)
        in_package.push_back(&m);
    std::fprintf(out, "<package name=\"%s\" line-rate=\"%.4f\" branch-rate=\"0\" complexity=\"0\">\n<classes>\n",
                 htmlEscaped(package).c_str(), rate(lineHits(in_package)));
    for (const CoverageClass *c : classes) {
      std::vector<const CoverageMethod *> methods;
      for (const CoverageMethod &m : c->methods)
        methods.push_back(&m);
      std::map<int32_t, uint32_t> hits = lineHits(methods);
      std::fprintf(out,
                   "<class name=\"%s\" filename=\"%s\" line-rate=\"%.4f\" branch-rate=\"0\" complexity=\"0\">\n"
                   "<methods>\n",
                   htmlEscaped(c->name).c_str(), htmlEscaped(sourcePath(*c)).c_str(), rate(hits));
      for (const CoverageMethod *m : methods) {
        std::fprintf(out, "<method name=\"%s\" signature=\"%s\" line-rate=\"%.4f\" branch-rate=\"0\">\n<lines>\n",
                     htmlEscaped(m->name).c_str(), htmlEscaped(m->signature).c_str(), rate(lineHits({m})));
        for (const CoverageLine &l : m->lines)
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
  if (!options.lcov.empty()) {
    std::FILE *out = create(path, options.lcov);
    if (out == nullptr)
      return 1;
    writeLcov(reading.report, out);
    if (!finish(path, options.lcov, out))
      return 1;
  }
  if (!options.cobertura.empty()) {
    std::FILE *out = create(path, options.cobertura);
    if (out == nullptr)
      return 1;
    writeCobertura(reading.report, reading.times.currentTime, out);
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
