/*
 * Checks how QuillbookConfig turns a config.ini into settings and writes them back. The ConfigFile
 * tests put exact bytes into a temporary folder or start without a file, call Load, and compare
 * fields, exception texts or the file after Save. Load creates a file that is missing but throws
 * on one that is damaged, and it reports a malformed value only after it has read the other keys.
 * Load also sets the key for stored passwords, which is shared by the whole process, so the
 * fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/errors.h"
#include "common/ini_file.h"
#include "common/letter_encryption.h"
#include "common/program_dir.h"
#include "common/quillbook_config.h"
#include "common/salted_encryption.h"
#include "common/utf16.h"
#include "temp_dir.h"

namespace {

std::string Utf16File(const std::string& utf8) { return "\xFF\xFE" + Utf8ToUtf16Le(utf8); }

class ConfigFile : public ::testing::Test {
 protected:
  // A CryptKey line read by Load stays in force after the config object is gone. Without this
  // reset the next test would encrypt and decrypt with it.
  void TearDown() override { SetSaltedEncryptionKey(""); }
  void WriteConfig(const std::string& utf8) { WriteFileBytes(dir.path() + "config.ini", Utf16File(utf8)); }
  TempDir dir;
};

}  // namespace

TEST(ProgramDir, IsTheFolderOfTheRunningProgram) {
  const std::string dir = ProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  struct stat st;
  // The lookup ties this test to the executable's name: the test program has to be built as
  // common_tests.
  EXPECT_EQ(stat((dir + "common_tests").c_str(), &st), 0);
  EXPECT_EQ(DefaultDataDir(), dir + "../data/");
}

// A created file says port 9980, while a file without a WebPort line reads as 80. So the 9980 in
// the second object can only have come from the file.
TEST_F(ConfigFile, MissingFileIsCreatedWithDefaultsAndReadBack) {
  QuillbookConfig config;
  config.Load(dir.path());
  EXPECT_EQ(config.IniPath, dir.path() + "config.ini");
  EXPECT_EQ(config.WebPort, 9980);
  EXPECT_EQ(config.DataDir, DefaultDataDir());
  EXPECT_FALSE(config.HTTPS);
  EXPECT_EQ(config.CertPW, "");
  EXPECT_EQ(ReadFileBytes(config.IniPath),
            Utf16File("[Main]\r\nDataDir=" + DefaultDataDir() + "\r\nWebPort=9980\r\nPfxFile=\r\nHTTPS=0\r\nCertPW=\r\n"));
  struct stat st;
  ASSERT_EQ(stat(config.IniPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  QuillbookConfig again;
  again.Load(dir.path());
  EXPECT_EQ(again.WebPort, 9980);
  EXPECT_EQ(again.DataDir, DefaultDataDir());
}

// With no folder the file cannot be created, and Load goes on without throwing. The port is then
// the reading default 80, not the 9980 of a created file, and only Save reports the trouble, by
// returning false.
TEST_F(ConfigFile, MissingFolderWritesNothingAndReadsTheDefaults) {
  QuillbookConfig config;
  config.Load(dir.path() + "missing/");
  EXPECT_EQ(config.WebPort, 80);
  EXPECT_EQ(config.DataDir, DefaultDataDir());
  EXPECT_FALSE(config.Save());
}

TEST_F(ConfigFile, WebPortIsAWholeNumberOrTheLoadFailsNamingKeyAndFile) {
  // The empty text leaves the WebPort line out altogether, so 80 is the value for a missing key. A
  // blank and a plus sign before the digits are accepted.
  for (auto [text, port] : {std::pair{"", 80}, {" +443", 443}, {"9980", 9980}}) {
    WriteConfig(std::string("[Main]\r\nDataDir=/srv/data/\r\n") + (*text ? std::string("WebPort=") + text + "\r\n" : ""));
    QuillbookConfig config;
    config.Load(dir.path());
    EXPECT_EQ(config.WebPort, port) << text;
  }
  // A port read leniently from a damaged value would serve somewhere else.
  for (const char* text : {"8080abc", "abc", "199\xE2\x80\xA6"}) {
    // The third text is 199 followed by an ellipsis; reading its digits alone would give port 199.
    WriteConfig(std::string("[Main]\r\nWebPort=") + text + "\r\n");
    QuillbookConfig config;
    try {
      config.Load(dir.path());
      ADD_FAILURE() << "loaded " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(text) + "' is not a valid integer value (setting WebPort in " + dir.path() +
                    "config.ini)");
    }
  }
}

// One object is loaded twice, so the second Load must replace the earlier path. An empty DataDir
// takes the default folder; merely adding the slash would make it the root folder.
TEST_F(ConfigFile, DataDirAlwaysEndsWithASlash) {
  WriteConfig("[Main]\r\nDataDir=/srv/data\r\n");
  QuillbookConfig config;
  config.Load(dir.path());
  EXPECT_EQ(config.DataDir, "/srv/data/");
  WriteConfig("[Main]\r\nDataDir=\r\n");
  config.Load(dir.path());
  EXPECT_EQ(config.DataDir, DefaultDataDir());
}

TEST_F(ConfigFile, BooleanValues) {
  for (auto [text, value] : {std::pair{"1", true}, {"2", true}, {"true", true}, {"TRUE", true}, {"0", false},
                             {"False", false}}) {
    WriteConfig(std::string("[Main]\r\nHTTPS=") + text + "\r\nOnlyLocal=" + text + "\r\n");
    QuillbookConfig config;
    config.Load(dir.path());
    EXPECT_EQ(config.HTTPS, value) << text;
    EXPECT_EQ(config.OnlyLocal, value) << text;
  }
}

TEST_F(ConfigFile, MalformedHttpsRaisesTheConversionErrorAndStillSetsDataDir) {
  WriteConfig("[Main]\r\nWebPort=8443\r\nHTTPS=yes\r\nNoEmail=1\r\n");
  QuillbookConfig config;
  try {
    config.Load(dir.path());
    FAIL() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'yes' is not a valid boolean value (setting HTTPS in " + dir.path() + "config.ini)");
  }
  // One malformed key costs no other: the keys before and after it are read.
  EXPECT_EQ(config.WebPort, 8443);
  EXPECT_EQ(config.NoEmail, 1);
  EXPECT_EQ(config.UnreadKeys, std::vector<std::string>{"HTTPS"});
  EXPECT_EQ(config.DataDir, DefaultDataDir());  // usable for the start report
  // A save never writes the default that stood in for the unread key.
  config.WebPort = 9443;
  ASSERT_TRUE(config.Save());
  // The text yes is still there, so the next Load will report it again instead of quietly running
  // without HTTPS.
  EXPECT_EQ(IniReadString("Main", "HTTPS", "", dir.path() + "config.ini"), "yes");
  EXPECT_EQ(IniReadString("Main", "WebPort", "", dir.path() + "config.ini"), "9443");
}

TEST_F(ConfigFile, MalformedNoEmailRaisesTheIntegerError) {
  WriteConfig("[Main]\r\nNoEmail=2x\r\n");
  QuillbookConfig config;
  // The inner try checks the message and rethrows, and EXPECT_THROW checks that something was
  // thrown at all. With the inner part alone, a Load that succeeds would pass unnoticed.
  EXPECT_THROW(
      {
        try {
          config.Load(dir.path());
        } catch (const EConvertError& e) {
          EXPECT_EQ(std::string(e.what()),
                    "'2x' is not a valid integer value (setting NoEmail in " + dir.path() + "config.ini)");
          throw;
        }
      },
      EConvertError);
  WriteConfig("[Main]\r\nNoEmail=2\r\n");
  config.Load(dir.path());
  EXPECT_EQ(config.NoEmail, 2);
}

TEST_F(ConfigFile, CertificatePasswordIsStoredEncrypted) {
  QuillbookConfig config;
  config.Load(dir.path());
  config.CertPW = "p\xC3\xA4ssw0rd with 20+ bytes";
  config.PfxFile = "/srv/cert.pfx";
  config.HTTPS = true;
  ASSERT_TRUE(config.Save());
  const std::string stored = IniReadString("Main", "CertPW", "", config.IniPath);
  EXPECT_TRUE(IsLetterText(stored));
  EXPECT_EQ(stored.find("ssw0rd"), std::string::npos);
  QuillbookConfig loaded;
  loaded.Load(dir.path());
  EXPECT_EQ(loaded.CertPW, config.CertPW);
  EXPECT_TRUE(loaded.HTTPS);
  EXPECT_EQ(loaded.PfxFile, "/srv/cert.pfx");

  loaded.CertPW = "";
  ASSERT_TRUE(loaded.Save());
  // The default x tells an empty value from a missing key: a result of x would mean that the
  // CertPW line was gone.
  EXPECT_EQ(IniReadString("Main", "CertPW", "x", config.IniPath), "");
}

TEST_F(ConfigFile, HandWrittenKeysAndSectionsSurviveSaves) {
  WriteConfig("[Main]\r\nDataDir=/srv/data/\r\nOnlyLocal=1\r\nNoEmail=3\r\nCustom=keep me\r\n[Update]\r\nChannel=beta\r\n");
  QuillbookConfig config;
  config.Load(dir.path());
  EXPECT_TRUE(config.OnlyLocal);
  for (int i = 0; i < 3; ++i) {
    config.WebPort = 9000 + i;
    config.OnlyLocal = false;  // never written
    ASSERT_TRUE(config.Save());
  }
  const std::string file = config.IniPath;
  EXPECT_EQ(IniReadString("Main", "OnlyLocal", "", file), "1");
  EXPECT_EQ(IniReadString("Main", "NoEmail", "", file), "3");
  EXPECT_EQ(IniReadString("Main", "Custom", "", file), "keep me");
  EXPECT_EQ(IniReadString("Update", "Channel", "", file), "beta");
  EXPECT_EQ(IniReadString("Main", "WebPort", "", file), "9002");
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Utf16LeToUtf8(bytes.substr(2)).find('\n'), Utf16LeToUtf8(bytes.substr(2)).find("\r\n") + 1);
}

TEST_F(ConfigFile, CryptKeySettingReplacesTheBuiltInKey) {
  SetSaltedEncryptionKey("site specific key");
  const std::string stored = SaltAndEncrypt("cert secret");
  // The key is put back before Load, so the password can be decrypted only if Load takes CryptKey
  // from the file and applies it before it decrypts CertPW.
  SetSaltedEncryptionKey("");
  WriteConfig("[Main]\r\nCryptKey=site specific key\r\nCertPW=" + stored + "\r\n");
  QuillbookConfig config;
  config.Load(dir.path());
  EXPECT_EQ(config.CertPW, "cert secret");
  EXPECT_EQ(SaltedEncryptionKey(), "site specific key");
  // Without the key the built-in one applies again.
  SetSaltedEncryptionKey("");
  const std::string builtIn = SaltAndEncrypt("builtin secret");
  WriteConfig("[Main]\r\nCertPW=" + builtIn + "\r\n");
  // A foreign key is in force when Load starts. The file names none, so Load has to restore the
  // built-in key rather than leave the current one.
  SetSaltedEncryptionKey("something else");
  config.Load(dir.path());
  EXPECT_EQ(config.CertPW, "builtin secret");
}

TEST_F(ConfigFile, SaveChangesAllSettingsOrNone) {
  QuillbookConfig config;
  config.Load(dir.path());
  const std::string before = ReadFileBytes(config.IniPath);
  // A value the file cannot hold stops the whole save: the HTTPS switch must
  // not be stored without the certificate that goes with it.
  config.HTTPS = true;
  config.WebPort = 8443;
  config.PfxFile = "/srv/cert\n.pfx";
  EXPECT_FALSE(config.Save());
  EXPECT_EQ(ReadFileBytes(config.IniPath), before);
}

// A config.ini that exists but is damaged is never read as defaults.
TEST_F(ConfigFile, DamagedFileFailsTheLoadNamingTheFile) {
  const std::string good = "[Main]\r\nDataDir=/srv/data/\r\nWebPort=19984\r\nPfxFile=/srv/c.pfx\r\nHTTPS=1\r\n";
  const std::string utf16 = Utf16File(good);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Two cases are cuts that leave readable text. After WebPort=199 the digits still form a valid
  // port, so only the missing line end gives the cut away. The cut before HTTPS falls on a line
  // end, so only PfxFile without its HTTPS line shows it. The random bytes carry the length 9
  // because a zero byte sits among them.
  const Case cases[] = {
      {"random bytes", std::string("\x8F\x01\xFE\x99zq\x00\x13\xC3", 9) + "\r\n", "is not UTF-8 or UTF-16 text"},
      {"odd UTF-16 length", utf16 + "x", "odd number of bytes"},
      {"unpaired surrogate", Utf16File("[Main]\r\n") + std::string("\x00\xD8\r\x00\n\x00", 6), "unpaired surrogate"},
      {"control characters", "[Main]\r\nWebPort=99\x01\r\n", "line 2 holds control characters"},
      {"a line that is no INI line", "[Main]\r\nWebPort 19984\r\n", "line 2 is neither a section"},
      {"empty file", "", "has no [Main] section"},
      {"no Main section", Utf16File("[Other]\r\nWebPort=19984\r\n"), "has no [Main] section"},
      {"cut inside WebPort=19984", utf16.substr(0, Utf16File("[Main]\r\nDataDir=/srv/data/\r\nWebPort=199").size()),
       "its last line has no line end"},
      {"cut before the HTTPS line", Utf16File("[Main]\r\nDataDir=/srv/data/\r\nWebPort=19984\r\nPfxFile=/srv/c.pfx\r\n"),
       "PfxFile is set but HTTPS is missing"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir.path() + "config.ini", c.bytes);
    QuillbookConfig config;
    try {
      config.Load(dir.path());
      ADD_FAILURE() << c.what << ": loaded, port " << config.WebPort;
    } catch (const Exception& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(dir.path() + "config.ini"), std::string::npos) << c.what << ": " << text;
      EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    }
    EXPECT_EQ(config.DataDir.back(), '/') << c.what << ": usable for the start report";
    EXPECT_EQ(ReadFileBytes(dir.path() + "config.ini"), c.bytes) << c.what << ": the file is left as it was";
  }
  // The whole file, and an 8-bit one with comments, still load.
  for (const std::string& bytes : {utf16, std::string("; note\r\n# note\r\n\r\n[Main]\r\nWebPort = 19984\r\n")}) {
    WriteFileBytes(dir.path() + "config.ini", bytes);
    QuillbookConfig config;
    config.Load(dir.path());
    EXPECT_EQ(config.WebPort, 19984);
  }
}
