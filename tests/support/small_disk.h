// A small file system of the tests' own, to run code against a full or
// read-only disk.
#ifndef VT_TESTS_SUPPORT_SMALL_DISK_H
#define VT_TESTS_SUPPORT_SMALL_DISK_H

#include <cstddef>
#include <string>

namespace vttest {

// A tmpfs of size bytes mounted on an existing directory, in a mount
// namespace that this process enters and its children inherit: read-only,
// or with all but room bytes taken by a file "filler". Unmounted again at the
// end of its scope. ok is false where the system does not let the tests
// mount one (or the filler does not fit).
class SmallDisk {
public:
  SmallDisk(const std::string &dir, size_t size, size_t room, bool read_only);
  ~SmallDisk();
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool ok = false;

private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace vttest

#endif
