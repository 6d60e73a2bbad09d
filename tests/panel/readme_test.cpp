// What README tells the administrator about the online update must be what
// the panel does: which settings of config.ini it reads, and where the key
// that signs the packages lives.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "common/ini_file.h"
#include "panel/logic/update_settings.h"
#include "tests/common/temp_dir.h"

namespace {

// Paragraphs and list items, each as one line.
std::vector<std::string> Passages(const std::string& text) {
  std::vector<std::string> passages(1);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      passages.emplace_back();
      continue;
    }
    std::string words = line.substr(first);
    if (words.rfind("- ", 0) == 0) {
      passages.emplace_back();
      words = words.substr(2);
    }
    passages.back() += (passages.back().empty() ? "" : " ") + words;
  }
  std::erase_if(passages, [](const std::string& p) { return p.empty(); });
  return passages;
}

}  // namespace

TEST(Readme, SaysWhereTheUpdateTakesItsSettingsAndItsKeyFrom) {
  const std::string readme = ReadFileBytes(PLANDORU_PANEL_TEST_DIR "/../../README.md");
  ASSERT_FALSE(readme.empty());
  int checked = 0;
  for (const std::string& passage : Passages(readme)) {
    if (passage.find("update") == std::string::npos || passage.find("`config.ini`") == std::string::npos) continue;
    SCOPED_TRACE(passage);
    ++checked;
    // Every setting it names is one the panel takes from config.ini.
    const std::regex setting("`([A-Z][A-Za-z]+)`");
    for (std::sregex_iterator it(passage.begin(), passage.end(), setting), end; it != end; ++it) {
      const std::string name = (*it)[1];
      TempDir dir;
      const std::string ini = dir.path() + "config.ini";
      ASSERT_TRUE(IniWriteStrings(kUpdateSection, {{name, "https://named.invalid"}}, ini));
      const UpdateSettings settings = ReadUpdateSettings(ini, dir.path());
      EXPECT_TRUE(settings.server == "https://named.invalid" || settings.caFile == "https://named.invalid")
          << name << " is not read from config.ini";
    }
    // Where it speaks of the signing key, it names the file the panel
    // takes it from.
    if (std::regex_search(passage, std::regex("\\bkey\\b"))) {
      EXPECT_NE(passage.find(std::string("`bin/") + kUpdateKeyFileName + "`"), std::string::npos);
    }
  }
  EXPECT_GE(checked, 2);
}
