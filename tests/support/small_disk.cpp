/*
 * Mounts a tmpfs on construction, fills it or makes it read-only as asked, and detaches it on
 * destruction, also when the fill failed.
 */
#include "small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

namespace vttest {

SmallDisk::SmallDisk(const std::string &dir, size_t size, size_t room, bool read_only) : dir_(dir) {
  // Being static, this runs once per process. Private mounts do not propagate back to the
  // namespace the process left.
  static bool own_namespace =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  std::string options = "size=" + std::to_string(size);
  if (!own_namespace || mount("vt_small", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return;
  mounted_ = ok = true;
  if (room < size) {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::vector<char> zeros(size - room);
    ok = fd >= 0 && write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
    if (fd >= 0)
      close(fd);
  }
  // Read-only comes last, since the filler could not be created afterwards.
  if (ok && read_only)
    ok = mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_)
    umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace vttest
