/* The retry of a system call that a signal interrupted; for the library's
   own platform units (C++ only). */
#ifndef VT_UTIL_MD_RETRY_H
#define VT_UTIL_MD_RETRY_H

#include <cerrno>

namespace vt {

// Calls call(args...) again while it fails with EINTR; returns its last
// result. Not for close: on Linux the descriptor is gone even when close
// reports EINTR.
template <typename Call, typename... Args> auto retryInterrupted(Call call, Args... args) {
  decltype(call(args...)) r;
  do
    r = call(args...);
  while (r == -1 && errno == EINTR);
  return r;
}

}  // namespace vt

#endif
