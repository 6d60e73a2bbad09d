#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/copy_on_write.h"

bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, const FileOwner* owner,
                         size_t keepRoom) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // unique name, mode 0600
  if (fd < 0) return false;
  // The caller's mode exactly, whatever the umask of the process.
  bool ok = fchmod(fd, mode) == 0;
  // A file system without owners leaves the file ours; the reader then says
  // that it cannot open it.
  if (ok && owner != nullptr) (void)!fchown(fd, owner->uid, owner->gid);
  if (ok && keepRoom > 0 && StopCopyOnWrite(fd)) {
    (void)!fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(std::max(keepRoom, bytes.size())));
  }
  int error = ok ? 0 : errno;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      error = n < 0 ? errno : ENOSPC;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = error;
  }
  return ok;
}
