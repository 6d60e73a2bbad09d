/*
 * Cuts a text into literal and placeholder segments at its <% %> marks, and joins them again with
 * the values set for the placeholders. FromFile parses a page together with its includes and keeps
 * the result in a map for the whole process, to be used again while the stamps of all its files
 * hold. An include is parsed straight into the page's own segment list, so output knows nothing of
 * files. Copies of a parser share their segments, while values are set after parsing and are not
 * searched for placeholders themselves.
 */
#include "platform/http/template_parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

// Gives a name one spelling: " page Title\n" becomes "PAGE TITLE". Blanks inside stay, and only
// ASCII letters change case. Parse and SetValue both go through it, so their names match in any
// case.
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

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("File not found: " + path);
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file sets the fail bit of content, not of in, so it gives an empty text and no error.
  if (in.bad()) throw std::runtime_error("File not found: " + path);
  return content.str();
}

bool IncludeNameAllowed(std::string_view name) {
  // With no slash among the allowed characters, a name cannot lead to another folder. Two dots in
  // a row are refused anywhere, so "a..b" fails as well.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

namespace {

// What tells one version of a file from the next.
struct FileStamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::int64_t size = 0;
  // Tells apart a file that was replaced by another of the same size and time.
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a plain file (links are not followed); none when the path is
// anything else or missing.
std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileStamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, info.st_ino};
}

// Every file one template was made of, with the version that was read.
using FileStamps = std::vector<std::pair<std::string, FileStamp>>;

}  // namespace

// The files from the page down to the one being parsed, all in one folder,
// and every file read so far for the page.
struct TemplateParser::IncludeChain {
  std::string folder;  // ends with "/", or "" for the working folder
  // The page first, the file being parsed last. Each include works on its own copy, so a page may
  // include one file twice side by side; only a file inside itself is a loop.
  std::vector<std::string> files;
  FileStamps* read = nullptr;

  std::string Path() const {
    std::string path;
    for (const std::string& file : files) path += (path.empty() ? "" : " -> ") + file;
    return path;
  }
};

TemplateParser::TemplateParser(std::string_view text) : TemplateParser(text, nullptr) {}

TemplateParser::TemplateParser(std::string_view text, IncludeChain* chain) {
  auto segments = std::make_shared<std::vector<Segment>>();
  Parse(text, chain, *segments);
  segments_ = std::move(segments);
}

void TemplateParser::Parse(std::string_view text, IncludeChain* chain, std::vector<Segment>& list) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("<%", pos);
    // Searching from open + 2 keeps "<%>" from serving as both marks. "a<%x%>b" gives the literal
    // "a", the placeholder "X" and the literal "b".
    const size_t close = open == std::string_view::npos ? open : text.find("%>", open + 2);
    if (close == std::string_view::npos) {
      // No complete placeholder left: the rest is literal text.
      list.push_back({std::string(text.substr(pos)), false});
      break;
    }
    if (open > pos) list.push_back({std::string(text.substr(pos, open - pos)), false});
    // A placeholder without a name produces nothing, whatever a caller sets.
    std::string key = PlaceholderKey(text.substr(open + 2, close - open - 2));
    if (!key.empty() && key[0] == '@') Include(text.substr(open, close + 2 - open), chain, list);
    else if (!key.empty()) list.push_back({std::move(key), true});
    pos = close + 2;
  }
}

void TemplateParser::Include(std::string_view directive, IncludeChain* chain, std::vector<Segment>& list) {
  const std::string_view inner = directive.substr(2, directive.size() - 4);
  const std::string where = chain != nullptr ? " in " + chain->folder + chain->files.back() : "";
  // Parse calls this only when '@' is the first character that is not blank, so it is found. The
  // word must follow it directly: "@ include" gives an empty word and is refused.
  const size_t start = inner.find('@') + 1;
  const size_t wordEnd = std::min(inner.find_first_of(" \t\r\n", start), inner.size());
  if (PlaceholderKey(inner.substr(start, wordEnd - start)) != "INCLUDE") {
    throw std::runtime_error("Unknown template directive " + std::string(directive) + where);
  }
  if (chain == nullptr) {
    throw std::runtime_error("Include outside a template file: " + std::string(directive));
  }
  const size_t nameStart = std::min(inner.find_first_not_of(" \t\r\n", wordEnd), inner.size());
  const size_t nameEnd = inner.find_last_not_of(" \t\r\n") + 1;
  // Without a name the end can lie before the start: in "@include " the start is 9 and the end 8,
  // and a plain subtraction would wrap round. The name is then empty and refused below.
  const std::string name(inner.substr(nameStart, nameEnd > nameStart ? nameEnd - nameStart : 0));
  if (!IncludeNameAllowed(name)) {
    throw std::runtime_error("Include name not allowed: \"" + name + "\"" + where);
  }
  IncludeChain innerChain{chain->folder, chain->files, chain->read};
  innerChain.files.push_back(name);
  for (size_t i = 0; i + 1 < innerChain.files.size(); ++i) {
    if (innerChain.files[i] == name) throw std::runtime_error("Include loop: " + innerChain.Path());
  }
  // The page itself is among the files, hence the one more: with a limit of 2, a page and two
  // nested includes pass, and a fourth file throws.
  if (innerChain.files.size() > size_t{kMaxIncludeDepth} + 1) {
    throw std::runtime_error("Includes nested deeper than " + std::to_string(kMaxIncludeDepth) +
                             " levels: " + innerChain.Path());
  }
  // Only a plain file of the folder: a link could lead out of it.
  const std::string path = chain->folder + name;
  // Stamped before it is read: if the file changes in between, the stamp kept is the older one,
  // and the next FromFile parses again.
  const std::optional<FileStamp> stamp = StampOf(path);
  if (!stamp) throw std::runtime_error("Include not found: " + path + where);
  if (chain->read != nullptr) chain->read->emplace_back(path, *stamp);
  std::string content = ReadWhole(path);
  // Drops one line end, so an include in the middle of a line does not break it: "a\r\n" gives
  // "a", and "a\n\n" gives "a\n".
  if (!content.empty() && content.back() == '\n') content.pop_back();
  if (!content.empty() && content.back() == '\r') content.pop_back();
  Parse(content, &innerChain, list);
}

namespace {

struct ParsedFile {
  FileStamps stamps;  // the file itself first, then its includes
  TemplateParser parsed;
};

std::mutex parsedFilesLock;
std::map<std::string, ParsedFile, std::less<>> parsedFiles;

// Looks at each file again, so an edited include renews the page as well; a file that is gone
// counts as changed.
bool Unchanged(const FileStamps& stamps) {
  for (const auto& [path, stamp] : stamps) {
    const std::optional<FileStamp> now = StampOf(path);
    if (!now || !(*now == stamp)) return false;
  }
  return true;
}

}  // namespace

TemplateParser TemplateParser::FromFile(const std::string& path) {
  struct stat info{};
  // Unlike the check of an include, stat follows links, so the page itself may be one.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw std::runtime_error("File not found: " + path);
  {
    std::lock_guard<std::mutex> guard(parsedFilesLock);
    auto found = parsedFiles.find(path);
    // The caller gets a copy made under the lock. The kept parser is never given values, so no
    // caller sees those of another.
    if (found != parsedFiles.end() && Unchanged(found->second.stamps)) return found->second.parsed;
  }
  FileStamps stamps{{path, FileStamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, info.st_ino}}};
  const size_t slash = path.rfind('/');
  IncludeChain chain;
  chain.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  chain.files.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  chain.read = &stamps;
  // Parsed outside the lock, so a slow page holds up no other; two threads may parse the same one,
  // and the later entry replaces the earlier. A throw leaves the map as it was.
  TemplateParser parsed(ReadWhole(path), &chain);
  std::lock_guard<std::mutex> guard(parsedFilesLock);
  parsedFiles.insert_or_assign(path, ParsedFile{std::move(stamps), parsed});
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
  // Known means held by the template, not set before; setting a held name again replaces its
  // value.
  if (!held) {
    if (silent_) return;
    throw std::runtime_error("Unknown Variable: " + key);
  }
  values_[std::move(key)] = std::move(value);
}

// A placeholder without a value adds nothing, in the size as in the text.
std::string TemplateParser::Output() const {
  // One allocation: a page may carry a table of megabytes.
  std::size_t size = 0;
  for (const Segment& segment : *segments_) {
    if (!segment.placeholder) {
      size += segment.text.size();
    } else if (auto it = values_.find(segment.text); it != values_.end()) {
      size += it->second.size();
    }
  }
  std::string out;
  out.reserve(size);
  AppendSegments(0, segments_->size(), out);
  return out;
}

void TemplateParser::AppendSegments(std::size_t from, std::size_t to, std::string& out) const {
  for (std::size_t i = from; i < to; ++i) {
    const Segment& segment = (*segments_)[i];
    if (!segment.placeholder) {
      out += segment.text;
    } else if (auto it = values_.find(segment.text); it != values_.end()) {
      out += it->second;
    }
  }
}

// Builds the page in the buffer of the set value with the largest capacity, so a big table is not
// copied into a second one. That value is used up: its placeholder stays set but empty, and a
// second call gives the page without it. When the buffer does not fit, Output makes the page and
// the values stay.
std::string TemplateParser::TakeOutput() {
  const std::vector<Segment>& segments = *segments_;
  std::size_t size = 0, largest = segments.size(), uses = 0;
  std::string* buffer = nullptr;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].placeholder) {
      size += segments[i].text.size();
      continue;
    }
    auto it = values_.find(segments[i].text);
    if (it == values_.end()) continue;
    size += it->second.size();
    if (buffer == &it->second) {
      ++uses;
    } else if (buffer == nullptr || it->second.capacity() > buffer->capacity()) {
      buffer = &it->second;
      largest = i;
      uses = 1;
    }
  }
  // A value used in two places cannot be moved, as the second would come out empty. With room for
  // the whole page, the insert and appends below need no new allocation for it.
  if (buffer == nullptr || uses != 1 || buffer->capacity() < size) return Output();
  std::string before;
  // The text before the value is gathered apart and then put in front, which shifts the value
  // within its buffer.
  AppendSegments(0, largest, before);
  std::string out = std::move(*buffer);
  buffer->clear();
  out.insert(0, before);
  AppendSegments(largest + 1, segments.size(), out);
  return out;
}

std::vector<std::string> TemplateParser::UnsetPlaceholders() const {
  std::vector<std::string> unset;
  for (const Segment& segment : *segments_) {
    // A value set to an empty text counts as set. Names come in the order of their first use, each
    // once.
    if (!segment.placeholder || segment.text.empty() || values_.count(segment.text) != 0) continue;
    bool listed = false;
    for (const std::string& name : unset) listed = listed || name == segment.text;
    if (!listed) unset.push_back(segment.text);
  }
  return unset;
}
