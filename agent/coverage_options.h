/* The coverage function's own options, read from the same VELTRA_ARGS_<n>
   entries as the agent's general ones:

     -vt_filter=name:action,...   name a class ("com.acme.Parser") or a
                                  method ("com.acme.Parser.parse") pattern,
                                  '*' standing for any run of characters;
                                  action I[nclude] or E[xclude]
     -vt_trigger=name:event:action[:param],...
                                  name a method pattern as above; event
                                  E[nter method] or X[it method] (a return or
                                  an exception); action C[lear], P[ause],
                                  R[esume], S[napshot] (param: the file's
                                  base name), A[suspend] (a snapshot as S,
                                  then recording pauses), X[it program]
                                  (param: the exit status, default 0)
     -vt_final_snapshot=none|coverage|all
     -vt_record_from_start[=coverage|all|none|true|false]

   Filters are weighed in order and the last one that matches a method's
   class or the method itself decides. A method no filter matches is
   recorded when it belongs to the program (not loaded by the JDK's boot or
   platform loaders) and no include filter was given: include filters name
   all that is wanted. Plain code, without the VM. */
#ifndef VT_AGENT_COVERAGE_OPTIONS_H
#define VT_AGENT_COVERAGE_OPTIONS_H

#include <string>
#include <vector>

struct CoverageFilter {
  std::string pattern;  // class or class.method, '*' any run
  bool include = true;  // I[nclude], else E[xclude]
};

enum class TriggerEvent { Enter, Exit };
enum class TriggerAction { Clear, Pause, Resume, Snapshot, Suspend, Exit };

struct CoverageTrigger {
  std::string pattern;  // class.method, '*' any run
  TriggerEvent event = TriggerEvent::Enter;
  TriggerAction action = TriggerAction::Snapshot;
  std::string param;  // snapshot base name (S, A) or exit status (X); may be empty
  int exit_status = 0;
};

struct CoverageOptions {
  std::vector<CoverageFilter> filters;
  std::vector<CoverageTrigger> triggers;
  bool final_snapshot = true;     // -vt_final_snapshot=none clears it
  bool record_from_start = true;  // -vt_record_from_start=none clears it
};

/* Reads the coverage options; the last occurrence of each option wins.
   Returns true with out filled; false with a one-line reason (no line end)
   naming the bad option when a value is not understood. */
bool readCoverageOptions(const std::vector<std::string> &args, CoverageOptions &out, std::string &problem);

/* Whether pattern, where '*' stands for any run of characters, matches the
   whole of text. */
bool patternMatches(const std::string &pattern, const std::string &text);

/* Whether pattern could match some text that begins with prefix. */
bool patternCanExtend(const std::string &pattern, const std::string &prefix);

/* The verdict of the filters on a method of a class: the last filter that
   matches the class name or "class.method" decides; with none, the default
   (own_code when no include filter was given, else false). */
bool filtersInclude(const std::vector<CoverageFilter> &filters, const std::string &class_name,
                    const std::string &method_name, bool own_code);

/* Whether no method of the class can pass the filters, judged from the class
   name alone, so that its methods need not be looked at. */
bool filtersExcludeClass(const std::vector<CoverageFilter> &filters, const std::string &class_name, bool own_code);

#endif
