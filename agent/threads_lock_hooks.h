/* The lock-order analyzer's hooks written into a class file as the VM
   loads it, so that every monitor a thread takes is seen, contended or
   not: before each monitorenter, dup and invokestatic
   HELPER.taking(Ljava/lang/Object;)V with the object about to be locked;
   at the start of each synchronized method, its monitor (this, or the
   class for a static method) passed to HELPER.took(Ljava/lang/Object;)V.
   A jump back to the method's first instruction does not run its hook
   again. Plain code over the class file's bytes, bounded by their size. */
#ifndef VT_AGENT_THREADS_LOCK_HOOKS_H
#define VT_AGENT_THREADS_LOCK_HOOKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HookedClass {
  std::string name;            // "com.acme.Parser$Token"
  std::vector<uint8_t> bytes;  // the class file with its hooks
  unsigned hooks = 0;          // hooks put in; 0 leaves the bytes as they were
  unsigned skipped = 0;        // methods that take monitors but could not take their hooks
};

/* Gives hooks to the class file data[0..size); helper is the internal name
   of the class whose static taking and took the hooks call
   ("vtagent/LockOrder"). Returns true with out filled (nothing to hook:
   out.hooks 0 and the bytes unchanged); false and a one-line reason for a
   class file it cannot read or whose pool has no room for the hooks'
   entries. */
bool addLockHooks(const uint8_t *data, size_t size, const char *helper, HookedClass &out, std::string &problem);

#endif
