/*
 * Stores what a handler sets for its reply. Headers and cookies lie in lists searched by name, so
 * a repeated name overwrites its entry in place; a file is kept as an open descriptor, shared by
 * pointer and closed with its last owner.
 */
#include "platform/http/http_reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/text.h"

HttpReply::OpenFile::~OpenFile() {
  if (fd >= 0) close(fd);
}

void HttpReply::Status(std::string_view text) {
  // The length is tested first, so the three digits can be read. "303 See other" gives 3 * 100 + 0
  // * 10 + 3 = 303 and "See other"; "204" alone gives an empty reason, and "2000" throws.
  if (text.size() < 3 || text.substr(0, 3).find_first_not_of("0123456789") != std::string_view::npos ||
      (text.size() > 3 && text[3] != ' ')) {
    throw std::invalid_argument("Invalid status: " + std::string(text));
  }
  const int code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  SetStatus(code, text.size() > 4 ? std::string(text.substr(4)) : std::string());
}

void HttpReply::SetStatus(int code, std::string reason) {
  status_code_ = code;
  status_reason_ = std::move(reason);
}

void HttpReply::SetHeader(std::string_view name, std::string value) {
  for (auto& header : headers_) {
    if (SameTextNoCase(header.first, name)) {
      header.second = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::move(value));
}

std::string HttpReply::GetHeader(std::string_view name) const {
  for (const auto& header : headers_) {
    if (SameTextNoCase(header.first, name)) return header.second;
  }
  return std::string();
}

void HttpReply::SetCookie(std::string_view name, std::string_view value,
                          std::string_view attributes) {
  std::string line = std::string(name) + "=" + std::string(value) + std::string(attributes);
  // Both cookie lists run in step: index i is the same cookie in each. Unlike header names, cookie
  // names must match in case.
  for (size_t i = 0; i < cookie_names_.size(); ++i) {
    if (cookie_names_[i] == name) {
      cookie_lines_[i] = std::move(line);
      return;
    }
  }
  cookie_names_.emplace_back(name);
  cookie_lines_.push_back(std::move(line));
}

void HttpReply::SendFile(const std::string& path, bool remove_now) {
  auto file = std::make_shared<OpenFile>();
  file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (file->fd < 0 || fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    throw std::runtime_error("Cannot open " + path + ": " + std::strerror(err));
  }
  file->size = static_cast<uint64_t>(st.st_size);
  // Only after the open: the descriptor still reads the content once the name is gone.
  if (remove_now) unlink(path.c_str());
  file_ = std::move(file);
}
