#include "common/copy_on_write.h"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

namespace {

bool OnCopyingFileSystem(int fd) {
  struct statfs system{};
  return ::fstatfs(fd, &system) == 0 && system.f_type == BTRFS_SUPER_MAGIC;
}

}  // namespace

bool FolderCopiesOnWrite(const std::string& folder) {
  struct statfs system{};
  return ::statfs(folder.c_str(), &system) == 0 && system.f_type == BTRFS_SUPER_MAGIC;
}

bool CopiedOnWrite(int fd) {
  int flags = 0;
  return OnCopyingFileSystem(fd) && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) == 0;
}

bool StopCopyOnWrite(int fd) {
  if (!CopiedOnWrite(fd)) return true;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags |= FS_NOCOW_FL;
  // btrfs takes the flag on a file with data without a word, and leaves it off.
  return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && !CopiedOnWrite(fd);
}
