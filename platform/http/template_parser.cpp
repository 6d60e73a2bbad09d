#include "platform/http/template_parser.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

std::string PlaceholderKey(std::string_view name) {
  const size_t first = name.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string();
  const size_t last = name.find_last_not_of(" \t\r\n");
  std::string key(name.substr(first, last - first + 1));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

TemplateParser::TemplateParser(std::string_view text) {
  auto segments = std::make_shared<std::vector<Segment>>();
  std::vector<Segment>& list = *segments;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("<%", pos);
    const size_t close = open == std::string_view::npos ? open : text.find("%>", open + 2);
    if (close == std::string_view::npos) {
      // No complete placeholder left: the rest is literal text.
      list.push_back({std::string(text.substr(pos)), false});
      break;
    }
    if (open > pos) list.push_back({std::string(text.substr(pos, open - pos)), false});
    // A placeholder without a name produces nothing, whatever a caller sets.
    std::string key = PlaceholderKey(text.substr(open + 2, close - open - 2));
    if (!key.empty()) list.push_back({std::move(key), true});
    pos = close + 2;
  }
  segments_ = std::move(segments);
}

namespace {

// What tells one version of a file from the next.
struct FileStamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::int64_t size = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ParsedFile {
  FileStamp stamp;
  TemplateParser parsed;
};

std::mutex parsedFilesLock;
std::map<std::string, ParsedFile, std::less<>> parsedFiles;

}  // namespace

TemplateParser TemplateParser::FromFile(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw std::runtime_error("File not found: " + path);
  const FileStamp stamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, info.st_ino};
  {
    std::lock_guard<std::mutex> guard(parsedFilesLock);
    auto found = parsedFiles.find(path);
    if (found != parsedFiles.end() && found->second.stamp == stamp) return found->second.parsed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("File not found: " + path);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("File not found: " + path);
  TemplateParser parsed(content.str());
  std::lock_guard<std::mutex> guard(parsedFilesLock);
  parsedFiles.insert_or_assign(path, ParsedFile{stamp, parsed});
  return parsed;
}

void TemplateParser::SetValue(std::string_view name, std::string value) {
  std::string key = PlaceholderKey(name);
  bool held = false;
  for (const Segment& segment : *segments_) {
    if (segment.placeholder && segment.text == key) {
      held = true;
      break;
    }
  }
  if (!held) {
    if (silent_) return;
    throw std::runtime_error("Unknown Variable: " + key);
  }
  values_[std::move(key)] = std::move(value);
}

std::string TemplateParser::Output() const {
  std::string out;
  for (const Segment& segment : *segments_) {
    if (!segment.placeholder) {
      out += segment.text;
    } else if (auto it = values_.find(segment.text); it != values_.end()) {
      out += it->second;
    }
  }
  return out;
}

std::vector<std::string> TemplateParser::UnsetPlaceholders() const {
  std::vector<std::string> unset;
  for (const Segment& segment : *segments_) {
    if (!segment.placeholder || segment.text.empty() || values_.count(segment.text) != 0) continue;
    bool listed = false;
    for (const std::string& name : unset) listed = listed || name == segment.text;
    if (!listed) unset.push_back(segment.text);
  }
  return unset;
}
