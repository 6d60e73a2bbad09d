// What a log line may hold, and the trim that keeps the lines of the start.
#include <gtest/gtest.h>

#include <string>

#include "common/log_support.h"
#include "temp_dir.h"

namespace {

TEST(LogSafeText, ControlAndBidirectionalCharactersBecomeEscapes) {
  struct Case {
    std::string text, logged;
  } cases[] = {
      {"plain text, ÄÖÜ €", "plain text, ÄÖÜ €"},
      {"a\nb", "a\\x0Ab"},
      {"a\rb", "a\\x0Db"},
      {std::string("nul\0tab\tdel\x7F", 12), "nul\\x00tab\\x09del\\x7F"},
      {"name\xE2\x80\xAEtxt.exe", "name\\u202Etxt.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F \xD8\x9C", "\\u2066x\\u2069 \\u200F \\u061C"},
      // An entry over several lines: each continuation is indented, so no
      // text can forge a line of its own.
      {"Exception\r\n2026-01-01 00:00:00 4 login user 1 admin", "Exception\r\n  2026-01-01 00:00:00 4 login user 1 admin"},
      // Invalid UTF-8 is kept as bytes (it is no control character).
      {"\xC3\x28 \xE2\x80", "\xC3\x28 \xE2\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogSafeText(c.text), c.logged) << c.text;
}

TEST(LogSafeText, LongLinesAndLongEntriesAreCut) {
  const std::string cut = LogSafeText(std::string(1000000, 'y'));
  EXPECT_EQ(cut, std::string(kLogLineMaxChars, 'y') + "...");
  // Characters, not bytes: a multi-byte character is never split.
  std::string wide;
  for (int i = 0; i < 2500; ++i) wide += "\xC3\xA4";
  EXPECT_EQ(LogSafeText(wide), std::string(wide, 0, 2 * kLogLineMaxChars) + "...");
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line\r\n";
  const std::string entry = LogSafeText(lines);
  size_t breaks = 0;
  for (size_t p = entry.find("\r\n"); p != std::string::npos; p = entry.find("\r\n", p + 1)) ++breaks;
  EXPECT_EQ(breaks, kLogEntryMaxLines);
  EXPECT_EQ(entry.substr(entry.size() - 5), "  ...");
}

TEST(AppendToLogFile, TheTrimKeepsThePinnedStartLines) {
  TempDir dir;
  TFileW file;
  file.Open(dir.path() + "usrlog.txt", GENERIC_READ | GENERIC_WRITE, 0);
  const std::string pinned = "2026-12-14 08:00:00 4 Merrow Plandoru 1.5.5 started\r\n"
                             "2026-12-14 08:00:00 4 Webserver started on port 9980\r\n";
  AppendToLogFile(file, pinned, 4096, pinned);
  const std::string line = "2026-12-14 08:00:01 4 " + std::string(100, 'x') + "\r\n";
  for (int i = 0; i < 200; ++i) AppendToLogFile(file, line, 4096, pinned);
  const std::string content = ReadFileBytes(dir.path() + "usrlog.txt");
  EXPECT_LE(content.size(), 4096u);
  EXPECT_EQ(content.rfind(pinned, 0), 0u);
  EXPECT_EQ(content.substr(content.size() - line.size()), line);
  EXPECT_EQ(content.find(pinned, 1), std::string::npos) << "pinned once";
}

}  // namespace
