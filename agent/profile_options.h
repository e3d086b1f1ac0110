/* The profile's own options: -vt_measurement=cpu|elapsed and
   -vt_granularity=method|line, read from the same arguments as the agent's
   other options (VELTRA_ARGS_<n>). */
#ifndef VT_AGENT_PROFILE_OPTIONS_H
#define VT_AGENT_PROFILE_OPTIONS_H

#include <string>
#include <vector>

#include "profile_cct.h"

struct ProfileOptions {
  // Processor time by default: a profile is first asked where the program
  // works, and threads that wait would bury that under their wait calls.
  Measurement measurement = Measurement::Cpu;
  Granularity granularity = Granularity::Method;
};

/* Reads the options; the last occurrence of each wins. Returns true with
   out filled; false with a one-line reason in problem for a value that is
   not one of the option's words (any case). */
bool readProfileOptions(const std::vector<std::string> &args, ProfileOptions &out, std::string &problem);

#endif
