/*
 * Turns the text of a version file into fields and decides whether its version is newer. Parse
 * must run before IsNewer, as it fills ServerVersion; InstalledVersion comes from the caller and
 * Parse leaves it alone.
 */
#include "panel/logic/update_info.h"

#include "common/text.h"

namespace {


uint32_t PartValue(const std::string& part) {
  // Nine digits, at most 999999999, fit into 32 bits without overflow. Longer parts count as 0,
  // and so does "6b".
  if (part.empty() || part.size() > 9) return 0;
  uint32_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::vector<uint32_t> VersionParts(const std::string& version) {
  std::vector<uint32_t> parts;
  if (version.empty()) return {0, 0, 0, 0};
  size_t start = 0;
  while (parts.size() < 4) {
    const size_t dot = version.find('.', start);
    parts.push_back(PartValue(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  parts.resize(4, 0);
  return parts;
}

void TUpdateInfo::Parse() {
  ServerVersion.clear();
  Description.clear();
  PackageSize.clear();
  PackageSignature.clear();
  std::string section;
  for (const std::string_view view : SplitLines(Text)) {
    const std::string line(view);
    // A description line that stands wholly in brackets also opens a section and so ends the
    // description.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (section == "Version") {
      if (!line.empty()) ServerVersion = line;
    } else if (section == "Description") {
      Description += line + "\r\n";
    } else if (section == "Package") {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key(TrimBlanks(line.substr(0, equals)));
      const std::string value(TrimBlanks(line.substr(equals + 1)));
      if (key == "Size") PackageSize = value;
      else if (key == "Signature") PackageSignature = value;
    }
  }
}

bool TUpdateInfo::IsNewer() const {
  if (ServerVersion.empty()) return false;
  return VersionParts(ServerVersion) > VersionParts(InstalledVersion);
}
