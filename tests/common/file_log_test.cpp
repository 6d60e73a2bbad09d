/*
 * Checks the parts that logging is built from: the TFileW file wrapper, AppendToLogFile, which
 * cuts a file that has grown past its limit down to its tail, and the exception reports with their
 * stack lines. The append tests use text whose line ends lie at known offsets, or that has none,
 * so the place of the cut can be computed. They close the file before reading its bytes back by
 * path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/errors.h"
#include "common/file_w.h"
#include "common/log_support.h"
#include "temp_dir.h"

namespace {

std::string Lines(size_t bytes) {
  // Lines of 100 bytes, the last one shortened to fit.
  std::string text;
  int n = 0;
  while (text.size() < bytes) {
    std::string line = "line " + std::to_string(n++) + " ";
    line.append(99 - line.size(), '.');
    line += '\n';
    text += line;
  }
  text.resize(bytes);
  return text;
}

void ExpectMessage(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace

TEST(TFileW, OpenCreatesOrKeepsAndStartsAtZero) {
  TempDir dir;
  const std::string path = dir.path() + "log.txt";
  {
    TFileW f;
    f.Open(path, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(f.Size(), 0u);
    f.Write("hello world", 11);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TFileW f;
  f.Open(path, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(f.Position(), 0);
  EXPECT_EQ(f.Size(), 11u);
  // The dashes show that Read touches no more than the 5 bytes asked for. The position is then 5,
  // which is where the exclamation mark lands after Truncate, making 6 bytes.
  char buffer[8] = "-------";
  EXPECT_EQ(f.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 7), "hello--");
  EXPECT_TRUE(f.Truncate(5));
  f.Write("!", 1);
  EXPECT_EQ(f.Size(), 6u);
  f.Seek(0);
  char all[6];
  EXPECT_EQ(f.Read(all, 6), 6u);
  EXPECT_EQ(std::string(all, 6), "hello!");
  EXPECT_EQ(f.Read(all, 6), 0u);
}

TEST(TFileW, ErrorTexts) {
  TempDir dir;
  const std::string missing = dir.path() + "no/such/folder/log.txt";
  TFileW f;
  ExpectMessage([&] { f.Open(missing, GENERIC_WRITE); }, "Cannot open file " + missing);
  EXPECT_FALSE(f.IsOpen());
  f.Open(dir.path() + "x", GENERIC_WRITE);
  f.Close();
  f.Close();  // harmless
  char c = 0;
  ExpectMessage([&] { f.Write("a", 1); }, "File not open.");
  ExpectMessage([&] { f.Read(&c, 1); }, "File not open.");
  ExpectMessage([&] { f.Size(); }, "File not open.");
  ExpectMessage([&] { f.Seek(0); }, "File not open.");
  ExpectMessage([&] { f.Truncate(0); }, "File not open.");
}

TEST(AppendToLogFile, ExactlyAtTheLimitIsLeftAlone) {
  TempDir dir;
  TFileW f;
  f.Open(dir.path() + "errlog.txt", GENERIC_READ | GENERIC_WRITE);
  // 65526 + 10 = 65536, so a file that reaches the limit exactly is still left whole. An empty
  // append at the limit changes nothing either.
  const std::string body = Lines(65536 - 10);
  AppendToLogFile(f, body, 65536);
  AppendToLogFile(f, "0123456789", 65536);
  EXPECT_EQ(f.Size(), 65536u);
  AppendToLogFile(f, "", 65536);
  EXPECT_EQ(f.Size(), 65536u);
}

TEST(AppendToLogFile, OneByteOverCutsToTheTailAtALineStart) {
  TempDir dir;
  const std::string path = dir.path() + "errlog.txt";
  TFileW f;
  f.Open(path, GENERIC_READ | GENERIC_WRITE);
  const std::string before = Lines(65520);  // ends in the middle of line 655
  AppendToLogFile(f, before, 65536);
  const std::string appended = "2026-12-14 08:00:00 2 last line\r\n";
  AppendToLogFile(f, appended, 65536);
  const std::string whole = before + appended;
  ASSERT_GT(whole.size(), 65536u);
  // The first line feed at or after size - 32768 marks the cut.
  const size_t cut = whole.find('\n', whole.size() - 32768) + 1;
  f.Close();
  const std::string kept = ReadFileBytes(path);
  EXPECT_EQ(kept, whole.substr(cut));
  EXPECT_LE(kept.size(), 32767u);
  EXPECT_EQ(kept.rfind("line ", 0), 0u);  // begins at a line start
  EXPECT_TRUE(kept.ends_with(appended));
}

TEST(AppendToLogFile, NextAppendContinuesAtTheNewEnd) {
  TempDir dir;
  const std::string path = dir.path() + "usrlog.txt";
  TFileW f;
  f.Open(path, GENERIC_READ | GENERIC_WRITE);
  AppendToLogFile(f, Lines(70000), 65536);
  // The 70000 bytes are cut to the 32700 from offset 37300 on. If the write position stayed at the
  // old end, the next append would land there and leave a gap, and the size would not grow by just
  // 6.
  const uint64_t size = f.Size();
  EXPECT_LE(size, 32767u);
  AppendToLogFile(f, "next\r\n", 65536);
  f.Close();
  const std::string kept = ReadFileBytes(path);
  EXPECT_EQ(kept.size(), size + 6);
  EXPECT_TRUE(kept.ends_with(".\nnext\r\n") || kept.ends_with("next\r\n"));
}

TEST(AppendToLogFile, TailWithoutLineFeedKeptFrom1001BytesAfterTheSearchStart) {
  TempDir dir;
  const std::string path = dir.path() + "errlog.txt";
  TFileW f;
  f.Open(path, GENERIC_READ | GENERIC_WRITE);
  std::string text;
  // The running alphabet makes a shifted cut visible. The search starts at 66000 - 32768 = 33232,
  // so the kept text begins at 34233 and has 31767 bytes.
  for (int i = 0; i < 66000; ++i) text += static_cast<char>('a' + i % 26);
  AppendToLogFile(f, text, 65536);
  f.Close();
  const size_t start = text.size() - 32768;
  EXPECT_EQ(ReadFileBytes(path), text.substr(start + 1001));
}

// Inlined into its caller, the function would have no stack frame of its own, and the check for
// its name in the first stack line could fail.
[[gnu::noinline]] void ThrowConversionErrorForTheReport() { throw EConvertError("'x' is not a valid integer value"); }

TEST(LogException, ReportsClassMessageAndStack) {
  std::vector<std::pair<int, std::string>> calls;
  LogCallback callback = [&](int level, const std::string& text) { calls.emplace_back(level, text); };
  try {
    ThrowConversionErrorForTheReport();
  } catch (const std::exception& e) {
    LogException(e, callback, -1);
    LogException(e, callback, 2);
    LogException(e, LogCallback(), -1);  // unset: nothing
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, LOG_ERROR);
  const std::string& full = calls[0].second;
  EXPECT_EQ(full.rfind("Exception of type EConvertError with message: 'x' is not a valid integer value\r\n", 0), 0u);
  EXPECT_TRUE(full.ends_with("\r\n"));
  auto countLines = [](const std::string& s) {
    size_t n = 0;
    for (size_t p = s.find("\r\n"); p != std::string::npos; p = s.find("\r\n", p + 2)) ++n;
    return n;
  };
  const size_t fullLines = countLines(full);
  EXPECT_GE(fullLines, 2u) << full;  // the report line and at least the test's own frame
  // A depth of 2 allows two stack lines, which with the message line makes 3, unless the full
  // report is shorter. A depth of -1 sets no such limit.
  EXPECT_EQ(countLines(calls[1].second), std::min<size_t>(fullLines, 3));
  EXPECT_EQ(full.rfind(calls[1].second, 0), 0u);  // the first lines of the full report
  // The throw site is the first stack line, not dropped.
  const size_t firstStackLine = full.find("\r\n") + 2;
  EXPECT_NE(full.substr(firstStackLine, full.find("\r\n", firstStackLine) - firstStackLine)
                .find("ThrowConversionErrorForTheReport"),
            std::string::npos)
      << full;
}

TEST(LogException, EmptyMessageAndStandardExceptions) {
  std::string text;
  try {
    throw std::runtime_error("");
  } catch (const std::exception& e) {
    text = ExceptionReportText(e, 0);
  }
  EXPECT_EQ(text, "Exception of type std::runtime_error with message: \r\n");
}
