#include "service/runtime/start_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"

namespace {

// The report's text: OK comes first, so that a reason cut short never loses it.
std::string ReportHead(bool ok) { return std::string("[StartUp]\r\nOK=") + (ok ? "1" : "0") + "\r\nErrorMsg="; }

// The room a report keeps as its own: more than any reason takes.
constexpr size_t kReportRoom = 4096;

// Over the old file's own blocks, which a full folder still has: the text
// is padded to the old file's length (blanks after a value are no part of
// it), so that no line of the old report remains behind it, and cut short
// where its blocks end.
bool WriteInPlace(const std::string& file, bool ok, const std::string& errorMessage) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info{};
  bool written = ::fstat(fd, &info) == 0;
  const size_t room = static_cast<size_t>(info.st_blocks) * 512;
  const std::string head = ReportHead(ok);
  std::string text = head + errorMessage;
  if (text.size() + 2 > room) text.resize(room > head.size() + 2 ? room - 2 : 0);
  if (text.size() + 2 < static_cast<size_t>(info.st_size)) text.resize(static_cast<size_t>(info.st_size) - 2, ' ');
  text += "\r\n";
  written = written && text.size() > head.size() &&
            ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

}  // namespace

bool WriteStartReport(const std::string& file, bool ok, const std::string& errorMessage) {
  // The new report keeps its room for the next one, which may find the folder full.
  return WriteFileAtomically(file, ReportHead(ok) + errorMessage + "\r\n", 0600, nullptr, kReportRoom) ||
         WriteInPlace(file, ok, errorMessage);
}
