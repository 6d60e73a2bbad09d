// The small rules of the panel: the HTTPS port switch, what the settings
// dialog accepts, the web address, the default accounts mark and the mark of
// a service stopped for an update.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "common/salted_encryption.h"
#include "panel/logic/default_accounts.h"
#include "panel/logic/panel_values.h"
#include "panel/logic/settings_rules.h"
#include "tests/common/temp_dir.h"

namespace {

// A port moves only when its text is exactly the other mode's standard port. Ticking turns "80"
// into "443" and unticking turns it back, while "8080" and a port that already fits the mode stay.
// The comparison is on the text as typed, so " 80" stays too, although the dialog check below
// takes " 443" as a number.
TEST(SettingsRules, HttpsSwitchMovesOnlyTheStandardPorts) {
  struct Case {
    bool ticked;
    const char* before;
    const char* after;
  } cases[] = {{true, "80", "443"}, {false, "443", "80"}, {true, "8080", "8080"}, {false, "8080", "8080"},
               {true, "443", "443"}, {false, "80", "80"},  {true, " 80", " 80"}};
  for (const Case& c : cases) EXPECT_EQ(PortAfterHttpsChange(c.ticked, c.before), c.after) << c.before;
}

// An empty answer means the input is accepted, and any other answer is the message shown. Each
// refused row breaks a single rule, so the table doesn't fix which message wins when several rules
// are broken.
TEST(SettingsRules, DialogRefusesWhatTheServiceCouldNotStartWith) {
  TempDir dir;
  // The path ends in a slash, so existing + "missing" names a folder inside the temporary one that
  // was never created.
  const std::string existing = dir.path();
  struct Case {
    std::string port, dataDir;
    bool https, loaded;
    const char* expected;
  } cases[] = {
      {"9980", existing, false, false, ""},
      {"8080x", existing, false, false, ""},  // the number at the start counts
      {" 443", existing, true, true, ""},
      {"abc", existing, false, false, "The port number must be a number from 1 to 65535."},
      {"0", existing, false, false, "The port number must be a number from 1 to 65535."},
      {"65536", existing, false, false, "The port number must be a number from 1 to 65535."},
      {"-5", existing, false, false, "The port number must be a number from 1 to 65535."},
      {"9980", existing + "missing", false, false, "Data directory does not exist."},
      {"9980", "", false, false, "Data directory does not exist."},
      {"9980", ".", false, false, "The data directory must be given as an absolute path."},
      {"443", existing, true, false,
       "HTTPS needs a PKCS#12 file that loads with its password. Specify the file again, create a certificate, or "
       "turn HTTPS off."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " " + c.dataDir);
    // A certificate that did not load counts only with HTTPS on: the first row has loaded false
    // and still passes.
    EXPECT_EQ(CheckSettingsInput({c.port, c.dataDir, c.https, c.loaded}), c.expected);
  }
  // Text that doesn't start with a number gives 0, which lies outside 1 to 65535, so "abc" and "0"
  // end in the same message.
  EXPECT_EQ(PortFromText("8080x"), 8080);
  EXPECT_EQ(PortFromText("abc"), 0);
}

TEST(PanelValues, WebAddressFollowsHttpsAndPort) {
  QuillbookConfig config;
  config.HTTPS = true;
  config.WebPort = 8443;
  EXPECT_EQ(WebInterfaceUrl(config), "https://127.0.0.1:8443/");
  config.HTTPS = false;
  config.WebPort = 9980;
  EXPECT_EQ(WebInterfaceUrl(config), "http://127.0.0.1:9980/");
  // The version is pinned as a literal, so raising the panel's version means changing this line as
  // well.
  EXPECT_EQ(PanelFileVersion(), "1.5.5.0");
}

// The value is read as a number and must equal 1: "01" counts, but "2" does not, although it isn't
// zero.
TEST(PanelValues, StoppedForUpdateMarkIsTakenOnceWhenItReadsAsOne) {
  struct Case {
    const char* value;
    bool taken;
  } cases[] = {{"1", true}, {"01", true}, {"0", false}, {"", false}, {"x", false}, {"2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    const std::string ini = dir.path() + "config.ini";
    // A setting in another section stands beside the mark, so the last check can show that taking
    // the mark keeps the rest of the file.
    ASSERT_TRUE(IniWriteString("Main", "WebPort", "9980", ini));
    ASSERT_TRUE(IniWriteString("Update", "StoppedForUpdate", c.value, ini));
    EXPECT_EQ(TakeStoppedForUpdateMark(ini), c.taken);
    // The first call used the mark up, so one stop for an update can't be acted on twice.
    EXPECT_FALSE(TakeStoppedForUpdateMark(ini));
    EXPECT_EQ(IniReadString("Main", "WebPort", "", ini), "9980");
  }
}

TEST(PanelValues, SavedSettingsStayReadableForTheServiceUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  TempDir dir;
  // The service user owns its data folder; the panel writes as root.
  ASSERT_EQ(chown(dir.path().c_str(), 4321, 4321), 0);
  QuillbookConfig config;
  // Loading also sets IniPath, which the checks below use to find the saved file.
  config.Load(dir.path());
  config.WebPort = 8081;
  ASSERT_TRUE(SavePanelSettings(config));
  struct stat st {};
  ASSERT_EQ(stat(config.IniPath.c_str(), &st), 0);
  // The file takes the owner of its folder. Mode 0600 lets only the owner in, so a file left with
  // root would shut the service user out.
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Root gets the file back first. Otherwise the owner check after writing the mark would also
  // pass if that write merely kept the previous owner.
  ASSERT_EQ(chown(config.IniPath.c_str(), 0, 0), 0);
  ASSERT_TRUE(WriteStoppedForUpdateMark(config.IniPath, true));
  ASSERT_EQ(stat(config.IniPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(IniReadString("Main", "WebPort", "", config.IniPath), "8081");
}

// One malformed value in config.ini: every other key is read, the panel
// names the bad one, and a save after the settings dialog loses nothing.
// The bad key is written only when the dialog changed it.
TEST(PanelValues, OneMalformedKeyLosesNoOtherSetting) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"WebPort", "99x9"}, {"HTTPS", "perhaps"}, {"OnlyLocal", "maybe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    const std::string ini = dir.path() + "config.ini";
    // The good values differ from the defaults the checks expect for a bad key (port 9980, HTTPS
    // off), so a setting that was read can be told from one that fell back.
    IniValues values = {{"DataDir", dir.path()},          {"WebPort", "8443"},  {"PfxFile", "/srv/server.p12"},
                        {"HTTPS", "1"},                    {"CertPW", SaltAndEncrypt("p12 secret")},
                        {"OnlyLocal", "1"}};
    for (auto& [key, value] : values) {
      if (key == c.key) value = c.value;
    }
    ASSERT_TRUE(IniWriteStrings("Main", values, ini));
    QuillbookConfig config;
    const std::string problem = LoadPanelSettings(config, dir.path());
    // The message must quote the bad value and name its key, as in '99x9' and setting WebPort. The
    // settings file is read more strictly than the dialog, where "8080x" counts as 8080.
    EXPECT_NE(problem.find(std::string("'") + c.value + "'"), std::string::npos) << problem;
    EXPECT_NE(problem.find(std::string("setting ") + c.key), std::string::npos) << problem;
    EXPECT_EQ(config.UnreadKeys, std::vector<std::string>{c.key});
    // A key that can't be read leaves its default in the config: 99x9 gives port 9980, and
    // "perhaps" gives HTTPS off.
    EXPECT_EQ(config.WebPort, std::string(c.key) == "WebPort" ? 9980 : 8443);
    EXPECT_EQ(config.HTTPS, std::string(c.key) != "HTTPS");
    EXPECT_EQ(config.PfxFile, "/srv/server.p12");
    EXPECT_EQ(config.CertPW, "p12 secret");

    // The dialog: a valid port typed, nothing else touched.
    const QuillbookConfig asLoaded = config;
    config.WebPort = 9443;
    // The copy taken before the edit lets the save see what the dialog changed. In the WebPort row
    // 9443 replaces 99x9. In the HTTPS row the config holds false, yet the file must keep
    // "perhaps", since writing the default would turn HTTPS off unasked.
    ASSERT_TRUE(SavePanelSettings(config, asLoaded));
    EXPECT_EQ(IniReadString("Main", "WebPort", "", ini), "9443");
    EXPECT_EQ(IniReadString("Main", "PfxFile", "", ini), "/srv/server.p12");
    EXPECT_EQ(IniReadString("Main", "HTTPS", "", ini), std::string(c.key) == "HTTPS" ? c.value : "1");
    EXPECT_EQ(IniReadString("Main", "OnlyLocal", "", ini), std::string(c.key) == "OnlyLocal" ? c.value : "1");
    QuillbookConfig again;
    LoadPanelSettings(again, dir.path());
    EXPECT_EQ(again.CertPW, "p12 secret");
    // Only the WebPort row loads without complaint afterwards, because its bad value was the one
    // overwritten. The other two are reported again.
    EXPECT_EQ(again.UnreadKeys.empty(), std::string(c.key) == "WebPort");
  }
}

// Run without root, a config.ini that only root may read is not "damaged":
// the panel says that it needs root.
TEST(PanelValues, UnreadableSettingsAskForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "root makes the file that only root may read";
  TempDir dir;
  // Other users must be able to enter the folder, so that the refusal comes from the file's own
  // mode and not from the folder's.
  chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(IniWriteStrings("Main", {{"WebPort", "8443"}}, dir.path() + "config.ini"));  // mode 0600
  // After the fork the child has its own memory, so its message comes back through a pipe.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change its
    // group. Exit code 2 makes the status check in the parent fail.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    QuillbookConfig config;
    const std::string problem = LoadPanelSettings(config, dir.path());
    (void)!write(pipeFds[1], problem.data(), problem.size());
    // _exit skips destructors and the rest of the test run, both of which belong to the parent
    // alone.
    _exit(0);
  }
  // While the parent holds a write end the pipe never reports its end, and the read loop below
  // would wait forever.
  close(pipeFds[1]);
  std::string problem;
  char buffer[512];
  // Reading comes before waitpid, so a child blocked on a full pipe can't keep both processes
  // waiting.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) problem.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(problem, "The settings file " + dir.path() +
                         "config.ini cannot be read: permission denied. The control panel needs root rights "
                         "(start it with sudo or pkexec).");
  EXPECT_EQ(problem.find("damaged"), std::string::npos);
}

TEST(PanelValues, FoldersAreShownResolved) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "bin");
  QuillbookConfig config;
  // No config.ini exists yet, and that is not reported as a problem.
  EXPECT_EQ(LoadPanelSettings(config, dir.path() + "bin/../"), "");
  EXPECT_EQ(config.IniPath, dir.path() + "config.ini");
  ASSERT_TRUE(IniWriteString("Main", "DataDir", dir.path() + "bin/../data", config.IniPath));
  EXPECT_EQ(LoadPanelSettings(config, dir.path()), "");
  // The ".." is resolved and a closing slash added even though the data folder was never created.
  EXPECT_EQ(config.DataDir, dir.path() + "data/");
  EXPECT_EQ(ResolvedFolder("relative/../x/"), "relative/../x/");  // its meaning depends on the reader
}

// The mark is kept in ui.ini inside each data folder, so turning the notice off for one folder
// leaves it due for another. Without a mark the notice is due.
TEST(DefaultAccountsNotice, DuePerDataFolderUntilTurnedOff) {
  TempDir first, second;
  EXPECT_TRUE(DefaultAccountsNoticeDue(first.path()));
  ASSERT_TRUE(SetDefaultAccountsNoticeDue(first.path(), true));
  EXPECT_TRUE(DefaultAccountsNoticeDue(first.path()));
  EXPECT_EQ(IniReadString("Messages", "DefaultAccount", "", first.path() + "ui.ini"), "1");
  ASSERT_TRUE(SetDefaultAccountsNoticeDue(first.path(), false));
  EXPECT_FALSE(DefaultAccountsNoticeDue(first.path()));
  EXPECT_TRUE(DefaultAccountsNoticeDue(second.path()));
  // A value that is no number reads as due; a folder that does not exist
  // cannot take the mark and the notice stays due.
  ASSERT_TRUE(IniWriteString8("Messages", "DefaultAccount", "no", second.path() + "ui.ini"));
  EXPECT_TRUE(DefaultAccountsNoticeDue(second.path()));
  EXPECT_FALSE(SetDefaultAccountsNoticeDue(second.path() + "missing/", false));
  EXPECT_TRUE(DefaultAccountsNoticeDue(second.path() + "missing/"));
}

}  // namespace
