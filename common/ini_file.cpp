/*
 * Reads and changes INI files without keeping anything between calls: each call loads the whole
 * file, and Parse turns it into UTF-8 lines plus the encoding it was found in. Readers look up a
 * section's line range and scan it for the key. Writers check their input, change the lines in
 * memory, and hand the serialized text to one atomic replacement. ReadAll's errno has to survive
 * until its caller has told a missing file from an unreadable one.
 */
#include "common/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/text.h"
#include "common/utf16.h"

namespace {

enum class Encoding { Utf16Le, Utf8Bom, Plain };

// The encoding travels with the lines so that Serialize can write a file back in the form it was
// read.
struct IniText {
  Encoding encoding = Encoding::Plain;
  std::vector<std::string> lines;  // UTF-8, without line ends
};

// On false, errno holds the reason and bytes may hold a part of the file, so callers must not use
// it.
bool ReadAll(const std::string& file, std::string& bytes) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  ssize_t n;
  bytes.clear();
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;  // the caller tells a missing file by it
      close(fd);
      errno = error;
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Splits at line feeds and drops one carriage return before each, so files with LF or CR LF ends
// give the same lines. "a\r\nb" and "a\r\nb\r\n" both give two lines: a missing last line end
// leaves no trace here, and the format check has to look at the raw bytes for it.
IniText Parse(const std::string& bytes) {
  IniText ini;
  std::string text;
  // The byte-order mark is cut off before splitting; left in, it would stick to the first line and
  // hide a "[" there.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    ini.encoding = Encoding::Utf16Le;
    text = Utf16LeToUtf8(std::string_view(bytes).substr(2));
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini.encoding = Encoding::Utf8Bom;
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ini.lines.push_back(std::move(line));
    start = end + 1;
  }
  return ini;
}

// Name of a section line ("[Main]"), or nothing.
bool SectionName(std::string_view line, std::string_view& name) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[') return false;
  // Text behind the first "]" is ignored: "[Main] x" still names Main. The name is a view into the
  // line and lives no longer than it.
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = TrimBlanks(line.substr(1, close - 1));
  return true;
}

// Key and value of a "key=value" line; comments and other lines are no keys.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return false;
  // Split at the first "=", so "a=b=c" has the key "a" and the value "b=c". Both results are views
  // into the line.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimBlanks(line.substr(0, eq));
  value = TrimBlanks(line.substr(eq + 1));
  return !key.empty();
}

// [first, last) line range of the section's body; false when absent.
bool FindSection(const IniText& ini, std::string_view section, size_t& first, size_t& last) {
  // The first section of that name wins; a later one with the same name is not looked at. first
  // and last are set only when the result is true. For the lines "[A]", "x=1", "", "[B]", section
  // A gives first = 1 and last = 3.
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    std::string_view name;
    if (!SectionName(ini.lines[i], name) || !SameTextNoCase(name, section)) continue;
    first = i + 1;
    last = first;
    std::string_view other;
    while (last < ini.lines.size() && !SectionName(ini.lines[last], other)) ++last;
    return true;
  }
  return false;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Each line gets CR LF, whatever ended it before, so a rewritten file has uniform line ends and
// its last line is complete.
std::string Serialize(const IniText& ini) {
  std::string text;
  for (const std::string& line : ini.lines) {
    text += line;
    text += "\r\n";
  }
  switch (ini.encoding) {
    case Encoding::Utf16Le: return "\xFF\xFE" + Utf8ToUtf16Le(text);
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + text;
    case Encoding::Plain: return text;
  }
  return text;
}

// Replaces the key's line in its section, or adds the key at the end of the
// section, or the section at the end of the file.
void SetLine(IniText& ini, std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  size_t first, last;
  // When the section is missing, blank lines at the end of the file are dropped first, so the new
  // section directly follows the last line with text.
  if (!FindSection(ini, section, first, last)) {
    while (!ini.lines.empty() && TrimBlanks(ini.lines.back()).empty()) ini.lines.pop_back();
    ini.lines.push_back("[" + std::string(TrimBlanks(section)) + "]");
    ini.lines.push_back(std::move(line));
    return;
  }
  for (size_t i = first; i < last; ++i) {
    std::string_view k, v;
    if (KeyValue(ini.lines[i], k, v) && SameTextNoCase(k, key)) {
      // The whole line is replaced, so the key takes the caller's spelling. Of duplicate keys the
      // first is changed, which is also the one IniReadString returns.
      ini.lines[i] = std::move(line);
      return;
    }
  }
  // A new key goes behind the last non-blank line of its section.
  size_t insertAt = last;
  while (insertAt > first && TrimBlanks(ini.lines[insertAt - 1]).empty()) --insertAt;
  ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

// All input is checked before the file is read, so one bad entry rejects the whole set. The
// encoding passed in counts for a missing file alone; an existing one keeps its own.
bool WriteValues(std::string_view section, const IniValues& values, const std::string& file,
                 Encoding newFileEncoding, const FileOwner* owner = nullptr) {
  // A line break would let a value add keys or sections of its own.
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos) return false;
  for (const auto& [key, value] : values) {
    // A "=" in the key would move the split to the wrong place when the line is read back.
    if (HasLineBreak(key) || HasLineBreak(value) || TrimBlanks(key).empty() || key.find('=') != std::string::npos)
      return false;
  }
  std::string bytes;
  IniText ini;
  // Only a missing file may start from empty lines. After any other read error that would replace
  // an existing file by one holding just the new values, so the write is refused.
  if (ReadAll(file, bytes)) {
    ini = Parse(bytes);
  } else if (errno == ENOENT) {
    ini.encoding = newFileEncoding;
  } else {
    return false;
  }
  // Applied in order, so when a key occurs twice in values the last one stays.
  for (const auto& [key, value] : values) SetLine(ini, section, TrimBlanks(key), value);
  return WriteFileAtomically(file, Serialize(ini), 0600, owner);
}

// The first fault of the raw bytes as text, or "".
std::string EncodingProblem(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return "its UTF-16 text has an odd number of bytes";
    bool high_pending = false;
    for (size_t i = 2; i < bytes.size(); i += 2) {
      const unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      // A low surrogate must come right after a high one and nowhere else. D83D DE00 passes; with
      // D83D 0041 the second unit is not low while high_pending is true, so it fails.
      if (low != high_pending) return "its UTF-16 text holds an unpaired surrogate";
      high_pending = high;
    }
    // A high surrogate as the very last unit has no later unit to expose it in the loop.
    if (high_pending) return "its UTF-16 text holds an unpaired surrogate";
    return std::string();
  }
  const std::string utf8 = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  if (!IsUtf8(utf8)) return "it is not UTF-8 or UTF-16 text";
  return std::string();
}

}  // namespace

std::string IniFormatProblem(const std::string& file) {
  std::string bytes;
  if (!ReadAll(file, bytes)) {
    // A missing file is no problem: readers fall back to their defaults and writers create it.
    if (errno == ENOENT) return std::string();
    return std::string("it cannot be read: ") + std::strerror(errno);
  }
  // Checked on the raw bytes, before Parse converts them and the faults could no longer be told.
  if (const std::string problem = EncodingProblem(bytes); !problem.empty()) return problem;
  const IniText ini = Parse(bytes);
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    const std::string& line = ini.lines[i];
    const std::string where = "line " + std::to_string(i + 1);
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      // Parse removed one carriage return at the line's end, so any other one is reported here.
      // Bytes from 0x80 up belong to UTF-8 characters and pass.
      if ((byte < 0x20 && c != '\t') || byte == 0x7F) return where + " holds control characters";
    }
    const std::string_view trimmed = TrimBlanks(line);
    std::string_view name, key, value;
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      // Stricter than SectionName alone: the line must end with "]" and the name must not be
      // empty.
      if (trimmed.back() != ']' || !SectionName(line, name) || name.empty()) return where + " is not a section name";
      continue;
    }
    if (!KeyValue(line, key, value)) return where + " is neither a section, a key nor a comment";
  }
  // An empty file counts as properly ended, and so does a UTF-16 file holding just its byte-order
  // mark.
  const char last = bytes.empty() ? '\n' : bytes.back();
  // UTF-16: the last unit is the high byte of the line feed.
  const bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF;
  const bool ends_with_line_feed =
      utf16 ? bytes.size() == 2 || (bytes.size() >= 4 && bytes[bytes.size() - 2] == '\n' && last == '\0')
            : last == '\n';
  if (!ends_with_line_feed) return "its last line has no line end (the file is cut short)";
  return std::string();
}

// A file that cannot be read gives false, just like a missing section.
bool IniSectionExists(std::string_view section, const std::string& file) {
  std::string bytes;
  if (!ReadAll(file, bytes)) return false;
  size_t first, last;
  return FindSection(Parse(bytes), section, first, last);
}

std::string IniReadString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const std::string& file) {
  std::string bytes;
  if (!ReadAll(file, bytes)) return std::string(defaultValue);
  const IniText ini = Parse(bytes);
  size_t first, last;
  if (!FindSection(ini, section, first, last)) return std::string(defaultValue);
  for (size_t i = first; i < last; ++i) {
    std::string_view k, v;
    if (!KeyValue(ini.lines[i], k, v) || !SameTextNoCase(k, TrimBlanks(key))) continue;
    // Blanks were trimmed before the quotes go, so quotes can protect blanks at the ends of a
    // value. The size check keeps a lone quote character from counting as a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::string(defaultValue);
}

bool IniWriteString(std::string_view section, std::string_view key, std::string_view value, const std::string& file,
                    const FileOwner* owner) {
  return WriteValues(section, {{std::string(key), std::string(value)}}, file, Encoding::Utf16Le, owner);
}

bool IniWriteStrings(std::string_view section, const IniValues& values, const std::string& file,
                     const FileOwner* owner) {
  return WriteValues(section, values, file, Encoding::Utf16Le, owner);
}

bool IniWriteString8(std::string_view section, std::string_view key, std::string_view value, const std::string& file) {
  return WriteValues(section, {{std::string(key), std::string(value)}}, file, Encoding::Plain);
}

bool IniWriteStrings8(std::string_view section, const IniValues& values, const std::string& file) {
  return WriteValues(section, values, file, Encoding::Plain);
}
