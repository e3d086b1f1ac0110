/* The samples a profiling run has gathered: every method seen on a sampled
   stack, grouped by class, with its self and total sample counts. Plain data,
   filled by the agent's sampler and read back from a snapshot by vtsnap. */
#ifndef VT_AGENT_PROFILE_H
#define VT_AGENT_PROFILE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/* Bounds the snapshot records put on a profile: class ids are 16-bit and
   start at 1, a class announces its methods and a method its line count in
   the JShort form, method ids and lines are JInts. */
constexpr uint32_t kMaxProfileClasses = 65535;
constexpr uint32_t kMaxClassMethods = 32511;
constexpr int32_t kMaxLineCount = 32511;
constexpr uint32_t kMaxProfileMethods = 2147418110;
constexpr uint32_t kNoEntry = UINT32_MAX;

struct ProfileClass {
  std::string name;               // "java.lang.String"
  std::string source;             // source file name, "" when the VM has none
  std::vector<uint32_t> methods;  // indices into Profile::methods, in order seen
};

struct ProfileMethod {
  uint32_t cls = 0;          // index into Profile::classes
  std::string name;          // "charAt"
  std::string signature;     // "(I)C"
  int32_t start_line = 0;    // first source line, 0 when unknown
  int32_t num_lines = 0;     // lines from first to last, 0 when unknown
  uint64_t self = 0;         // samples with the method on top of the stack
  uint64_t total = 0;        // samples with the method anywhere on it
  uint64_t last_sample = 0;  // sample that last counted total (internal)
};

class Profile {
public:
  /* Returns the index of the class of that name, adding it when new;
     kNoEntry when the profile already holds kMaxProfileClasses. */
  uint32_t internClass(const std::string &name, const std::string &source);

  /* Returns the index of the method (class, name, signature), adding it with
     its line range when new; kNoEntry when a bound is reached. */
  uint32_t internMethod(uint32_t cls, const std::string &name, const std::string &signature, int32_t start_line,
                        int32_t num_lines);

  /* Counts one sampled stack, top frame first: self for the top method,
     total once for every distinct method on it. Frames of kNoEntry are
     skipped (a stack of them only counts as a sample). */
  void addStack(const uint32_t *frames, size_t depth);

  /* Counts one sampling round (one look at all threads). */
  void addRound() { ++rounds; }

  std::vector<ProfileClass> classes;
  std::vector<ProfileMethod> methods;
  uint64_t samples = 0;      // stacks counted
  uint64_t rounds = 0;       // sampling rounds made
  uint32_t interval_ms = 0;  // time between rounds

private:
  std::unordered_map<std::string, uint32_t> class_index_;
  std::unordered_map<std::string, uint32_t> method_index_;
};

#endif
