/*
 * Decides from its raw text whether a request path may be served, finds the file under a root
 * folder, reads it, and derives date and content-type texts. IsRefusedPath judges the text alone
 * and FindStaticFile the resolved place on disk; neither calls the other, so a caller that wants
 * both rules has to apply both. No state is kept between calls.
 */
#include "service/runtime/static_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "common/errors.h"

bool IsRefusedPath(std::string_view rawPath) {
  if (rawPath.find("..") != std::string_view::npos) return true;
  for (size_t i = 0; i < rawPath.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rawPath[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') return true;
    // Both hex digits must lie inside the path: in "a%2e" i is 1 and 3 < 4 lets them be read,
    // while a closing "%2" is passed over.
    if (c == '%' && i + 2 < rawPath.size()) {
      const char a = rawPath[i + 1];
      const char b = rawPath[i + 2];
      if (a == '2' && (b == 'e' || b == 'E')) return true;  // encoded "."
      if (a == '0' && b == '0') return true;                // encoded NUL
    }
  }
  return false;
}

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), ::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

std::optional<std::string> FindStaticFile(const std::string& root, const std::string& relativePath) {
  const std::string candidate = root + relativePath;
  struct stat st;
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The root is resolved as well, so that a root folder that is itself a symbolic link still
  // matches.
  const auto realRoot = RealPath(root);
  const auto realFile = RealPath(candidate);
  if (!realRoot || !realFile) return std::nullopt;
  // The added slash ends the match at a whole folder name: root "/srv/www" does not admit
  // "/srv/www2/a".
  if (realFile->compare(0, realRoot->size() + 1, *realRoot + "/") != 0) return std::nullopt;
  return candidate;
}

std::string ReadWholeFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("Cannot read file " + name);
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      ::close(fd);
      throw Exception("Cannot read file " + name);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

std::string HttpDate(TDateTime local) {
  // Rounding down keeps instants before 1970 in their own second: -0.5 becomes -1, where a plain
  // cast would give 0.
  return RfcDateText(static_cast<int64_t>(std::floor(LocalDateTimeToUnix(local)))) + " GMT";
}

std::string MimeTypeOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::string();
  const std::string_view ext = fileName.substr(dot);
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  return std::string();
}
