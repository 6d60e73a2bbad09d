/*
 * Checks the UTF-16 conversion and the functions that read and write keys of INI files. A test
 * puts exact bytes into a file or lets a write function create it, then compares single values or
 * the whole file, so encoding, line ends and key order count as part of the result. Reading is
 * lenient and falls back to the caller's default, while a refused write returns false and leaves
 * the file as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/ini_file.h"
#include "common/utf16.h"
#include "temp_dir.h"

namespace {
std::string Utf16File(const std::string& utf8) { return "\xFF\xFE" + Utf8ToUtf16Le(utf8); }
}  // namespace

TEST(Utf16, RoundTripsAllPlanesAndReplacesBrokenInput) {
  const std::string text = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // A ä € 😀
  const std::string bytes = Utf8ToUtf16Le(text);
  // The explicit length is needed because of the zero bytes. The emoji lies above U+FFFF and takes
  // the surrogate pair D83D DE00, so four characters make 10 bytes.
  EXPECT_EQ(bytes, std::string("A\0\xE4\0\xAC\x20\x3D\xD8\x00\xDE", 10));
  EXPECT_EQ(Utf16LeToUtf8(bytes), text);
  EXPECT_EQ(Utf8ToUtf16Le("\xFF"), std::string("\xFD\xFF", 2));
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xD8", 2)), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(IniFile, MissingFileSectionOrKeyGivesTheDefault) {
  TempDir dir;
  const std::string file = dir.path() + "x.ini";
  EXPECT_EQ(IniReadString("Main", "Key", "dflt", file), "dflt");
  // Key stands in the wrong section, and KeyX only begins with the name asked for; neither may
  // match.
  WriteFileBytes(file, Utf16File("[Other]\r\nKey=1\r\n[Main]\r\nKeyX=2\r\n"));
  EXPECT_EQ(IniReadString("Main", "Key", "dflt", file), "dflt");
  EXPECT_EQ(IniReadString("Nope", "Key", "dflt", file), "dflt");
}

TEST(IniFile, ReadsWithoutCaseTrimsAndStripsQuotes) {
  TempDir dir;
  const std::string file = dir.path() + "x.ini";
  // Blanks around the section name, key and value are dropped, but those inside the quotes
  // survive. Eq is split at its first equals sign, so its value is a=b.
  WriteFileBytes(file, Utf16File("; comment=1\r\n[ main ]\r\n  webPORT =  8080  \r\nQuoted=\"  a b \"\r\n"
                                 "Empty=\r\nEq=a=b\r\n[Next]\r\nWebPort=1\r\n"));
  EXPECT_EQ(IniReadString("Main", "WebPort", "", file), "8080");
  EXPECT_EQ(IniReadString("MAIN", "quoted", "", file), "  a b ");
  EXPECT_EQ(IniReadString("Main", "Empty", "dflt", file), "");
  EXPECT_EQ(IniReadString("Main", "Eq", "", file), "a=b");
  EXPECT_EQ(IniReadString("next", "WebPort", "", file), "1");
  const std::string long3000(3000, 'v');  // no silent cut of long values
  ASSERT_TRUE(IniWriteString("Main", "Long", long3000, file));
  EXPECT_EQ(IniReadString("Main", "Long", "", file), long3000);
}

TEST(IniFile, WriteCreatesUtf16WithBomCrLfAndMode0600) {
  TempDir dir;
  const std::string file = dir.path() + "config.ini";
  ASSERT_TRUE(IniWriteString("Main", "PfxFile", "/srv/Zertifikat-\xC3\xA4\xE2\x82\xAC.pfx", file));
  ASSERT_TRUE(IniWriteString("Main", "HTTPS", "0", file));
  EXPECT_EQ(ReadFileBytes(file), Utf16File("[Main]\r\nPfxFile=/srv/Zertifikat-\xC3\xA4\xE2\x82\xAC.pfx\r\nHTTPS=0\r\n"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(IniFile, WriteKeepsEverythingElse) {
  TempDir dir;
  const std::string file = dir.path() + "config.ini";
  WriteFileBytes(file, Utf16File("[Main]\r\nDataDir=/d/\r\nOnlyLocal=1\r\n\r\n[Update]\r\nLastCheck=2026-12-01\r\n"
                                 "; note\r\n"));
  // The key is found without regard to case and then takes the caller's spelling. WebPort goes in
  // before the blank line that ends [Main], and the new section is added at the end.
  ASSERT_TRUE(IniWriteString("main", "dataDIR", "/e/", file));
  ASSERT_TRUE(IniWriteString("Main", "WebPort", "9980", file));
  ASSERT_TRUE(IniWriteString("Extra", "A", "b", file));
  EXPECT_EQ(ReadFileBytes(file),
            Utf16File("[Main]\r\ndataDIR=/e/\r\nOnlyLocal=1\r\nWebPort=9980\r\n\r\n[Update]\r\nLastCheck=2026-12-01\r\n"
                      "; note\r\n[Extra]\r\nA=b\r\n"));
}

TEST(IniFile, EightBitFilesStayEightBit) {
  TempDir dir;
  const std::string file = dir.path() + "startlog.txt";
  ASSERT_TRUE(IniWriteString8("StartUp", "ErrorMsg", "", file));
  ASSERT_TRUE(IniWriteString8("StartUp", "OK", "1", file));
  EXPECT_EQ(ReadFileBytes(file), "[StartUp]\r\nErrorMsg=\r\nOK=1\r\n");
  ASSERT_TRUE(IniWriteString("StartUp", "OK", "0", file));  // an existing file keeps its format
  EXPECT_EQ(ReadFileBytes(file), "[StartUp]\r\nErrorMsg=\r\nOK=0\r\n");
  EXPECT_EQ(IniReadString("StartUp", "OK", "", file), "0");
}

TEST(IniFile, RefusesLineBreaksAndMissingFolders) {
  TempDir dir;
  const std::string file = dir.path() + "config.ini";
  ASSERT_TRUE(IniWriteString("Main", "PfxFile", "a", file));
  // Written as it stands, this value would add an HTTPS line to the file. The key in the next call
  // would be read back as Pfx.
  EXPECT_FALSE(IniWriteString("Main", "PfxFile", "x\r\n[Main]\r\nHTTPS=1", file));
  EXPECT_FALSE(IniWriteString("Main", "Pfx=File", "x", file));
  EXPECT_EQ(IniReadString("Main", "PfxFile", "", file), "a");
  EXPECT_EQ(IniReadString("Main", "HTTPS", "none", file), "none");
  EXPECT_FALSE(IniWriteString("Main", "K", "v", dir.path() + "missing/config.ini"));
}

TEST(IniFile, SeveralKeysInOneReplacement) {
  TempDir dir;
  const std::string file = dir.path() + "config.ini";
  WriteFileBytes(file, Utf16File("[Main]\r\nHTTPS=0\r\nOther=x\r\n"));
  ASSERT_TRUE(IniWriteStrings("main", {{"https", "1"}, {"PfxFile", "/a.pfx"}}, file));
  EXPECT_EQ(ReadFileBytes(file), Utf16File("[Main]\r\nhttps=1\r\nOther=x\r\nPfxFile=/a.pfx\r\n"));
  const std::string before = ReadFileBytes(file);
  // The first pair is acceptable on its own, yet it is not written either: one refused value stops
  // the whole call.
  EXPECT_FALSE(IniWriteStrings("Main", {{"HTTPS", "0"}, {"PfxFile", "b\r\nHTTPS=1"}}, file));
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST(IniFile, BrokenAndTruncatedFilesReadAndWriteWithoutHarm) {
  TempDir dir;
  const std::string file = dir.path() + "x.ini";
  // In the case with the odd byte count the full text has 26 bytes, 2 for the byte order mark and
  // 24 for 12 characters. Cut to 25, it holds half of the last digit, which is dropped, so the
  // value is 1.
  struct Case {
    std::string bytes;
    std::string value;  // of Main/K
  } cases[] = {
      {"", "dflt"},
      {"\xFF", "dflt"},
      {"\xFF\xFE", "dflt"},
      {Utf16File("[Main]\r\nK=12").substr(0, 25), "1"},  // odd byte count
      {Utf16File("[Main]\r\nK=a") + std::string("\x00\xD8", 2), "a\xEF\xBF\xBD"},  // lone surrogate
      {"[Main]\nK=\xC3\x28\xFF", "\xC3\x28\xFF"},  // bad UTF-8 kept as bytes
      {"[Main", "dflt"},
      {"\xEF\xBB\xBF[Main]\r\nK=2", "2"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(file, c.bytes);
    EXPECT_EQ(IniReadString("Main", "K", "dflt", file), c.value) << c.bytes;
    ASSERT_TRUE(IniWriteString("Main", "New", "v", file)) << c.bytes;
    EXPECT_EQ(IniReadString("Main", "New", "", file), "v") << c.bytes;
    // Several of these files stop without a line end. The new key must start a line of its own, or
    // it would become part of the value of K.
    EXPECT_EQ(IniReadString("Main", "K", "dflt", file), c.value) << c.bytes;
  }
}
