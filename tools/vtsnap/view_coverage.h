/* vtsnap's views of a coverage snapshot (".vtc"): per class and method the
   lines run of its lines, in percent, and the line numbers not run; the
   classes in their record forms; an LCOV trace file (what genhtml and CI
   viewers read) and a Cobertura XML report. */
#ifndef VT_VTSNAP_VIEW_COVERAGE_H
#define VT_VTSNAP_VIEW_COVERAGE_H

#include <cstdio>
#include <string>

#include "coverage_layout.h"
#include "snapshot_file.h"

struct CoverageViewOptions {
  bool classes = false;   // the record forms instead of the summary
  std::string lcov;       // write an LCOV trace file here when not empty
  std::string cobertura;  // write a Cobertura XML report here when not empty
};

/* Shows the open snapshot at path as asked: the report files when named
   (and then nothing on standard output), else the summary or the classes.
   Returns 0, or 1 after one line on standard error when a section is
   damaged or a report file cannot be written. */
int coverageView(const char *path, const SnapshotReading &file, const CoverageViewOptions &options);

/* The source file of a class as a path from the source root:
   "com/acme/Parser.java" for com.acme.Parser$Token from Parser.java; the
   outermost class's name and ".java" when the class names none. */
std::string sourcePath(const std::string &class_name, const std::string &source);

/* Writes the report as an LCOV trace file: a record per source file (the
   classes of one file together) with FN, FNDA, FNF, FNH, DA, LF and LH
   lines. A line several methods share counts as run when any ran it. */
void writeLcov(const CoverageReading &reading, std::FILE *out);

/* Writes the report as Cobertura XML, packages from the class names. */
void writeCobertura(const CoverageReading &reading, int64_t timestamp_ms, std::FILE *out);

#endif
