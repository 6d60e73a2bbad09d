// The online update: the version file, the version comparison, the package
// checks, the hand-over to the updater with the service stopped and started
// again on any failure, and the transfers against a local HTTPS server.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "panel/logic/update_handover.h"
#include "panel/logic/update_package.h"
#include "tests/panel/panel_fakes.h"
#include "tests/panel/update_fixture.h"

namespace {

const std::string kInstaller = "#!/bin/sh\necho installed\n";

TEST(UpdateInfo, VersionFileSections) {
  TUpdateInfo info;
  // Mixes \r\n, \n and a lone \r as line ends on purpose. Text before the first section and the
  // lines of an unknown section such as [Other] must have no effect, and "Size = 36" has spaces
  // around the equals sign that must not reach the value.
  info.Text =
      "ignored\r\n[Version]\r\n1.5.5.9\n1.5.6.0\r\n\r\n[Description]\nFixes\n\nMore fixes\r[Version]x\r\n"
      "[Other]\n2.0\n[Package]\nSize = 36\nSignature=c2ln\n";
  info.Parse();
  EXPECT_EQ(info.ServerVersion, "1.5.6.0");  // the last non-empty line wins
  // Every line end becomes \r\n and the blank line is kept. "[Version]x" has text after the
  // bracket, so it is no section header and stays part of the description.
  EXPECT_EQ(info.Description, "Fixes\r\n\r\nMore fixes\r\n[Version]x\r\n");
  EXPECT_EQ(info.PackageSize, "36");
  EXPECT_EQ(info.PackageSignature, "c2ln");
}

TEST(UpdateInfo, NewerComparesPartByPart) {
  struct Case {
    const char* installed;
    const char* server;
    bool newer;
  } cases[] = {
      {"1.5.5.0", "1.5.6.0", true},  {"1.5.5.0", "1.5.5.0", false}, {"1.5.5.0", "1.4.9.9", false},
      {"1.5.5.0", "2.0", true},      {"1.5.5.0", "", false},         {"1.5.5.0", "1.5.10", true},
      {"1.6.0.0", "1.5.256", false},  // parts do not spill into the part before
      {"1.2.3.4", "1.2.3.4.5", false}, {"1.5.5.0", "1.5.x.9", false}, {"1.5.5.0", "99999999999.0", false},
  };
  for (const Case& c : cases) {
    TUpdateInfo info;
    info.InstalledVersion = c.installed;
    info.ServerVersion = c.server;
    EXPECT_EQ(info.IsNewer(), c.newer) << c.installed << " -> " << c.server;
  }
}

TEST(UpdatePackage, InstallerComesOutOfItsBlocks) {
  const std::string package = MakeUpdatePackage("0123456789", kUpdatePackageKey);
  // 4 bytes of length in front, then the 10 bytes of the installer filled up to 16: 20 in all.
  ASSERT_EQ(package.size(), 20u);
  std::string installer, error;
  ASSERT_TRUE(DecryptUpdatePackage(package, kUpdatePackageKey, installer, error)) << error;
  EXPECT_EQ(installer, "0123456789");

  // Three ways to be damaged. "abc" cannot even hold the 4 length bytes. Cutting the package to 19
  // leaves 15 encrypted bytes, which is no whole number of blocks. The last one claims 0x11 = 17
  // bytes while only 16 follow; its length is given as 4 explicitly because the zero bytes would
  // otherwise end the string.
  struct Case {
    std::string package;
    const char* error;
  } broken[] = {
      {"abc", "The update package is too short."},
      {package.substr(0, 19), "Invalid argument"},
      {std::string("\x11\0\0\0", 4) + package.substr(4), "The update package is shorter than its installer."},
  };
  for (const Case& c : broken) {
    // Preset so the check below can prove that a failed decryption leaves the output as it was.
    installer = "untouched";
    EXPECT_FALSE(DecryptUpdatePackage(c.package, kUpdatePackageKey, installer, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(installer, "untouched");
  }
}

TEST(UpdatePackage, OnlyTheAnnouncedSignedPackagePasses) {
  UpdateSigner maker, stranger;
  UpdateSettings settings;
  settings.publicKey = maker.PublicKey();
  settings.packageKey = kUpdatePackageKey;
  const std::string package = MakeUpdatePackage(kInstaller, settings.packageKey);
  TUpdateInfo info;
  info.ServerVersion = "1.5.6.0";
  info.PackageSize = std::to_string(package.size());
  // The signature covers the version as well as the package, so a genuine package cannot be passed
  // off under another version number. The case "other version signed" depends on this.
  info.PackageSignature = maker.Sign("1.5.6.0", package);
  const VerifiedInstaller good = VerifyUpdatePackage(settings, info, package);
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.installer, kInstaller);

  // Each case departs from the good package in one point only, so a refusal can be put down to
  // that point. The changed byte keeps the length, which leaves the size check satisfied.
  struct Case {
    const char* what;
    std::string package, size, signature;
  } cases[] = {
      {"other signer", package, info.PackageSize, stranger.Sign("1.5.6.0", package)},
      {"other version signed", package, info.PackageSize, maker.Sign("1.5.7.0", package)},
      {"changed byte", package.substr(0, 10) + "X" + package.substr(11), info.PackageSize, info.PackageSignature},
      {"no signature", package, info.PackageSize, ""},
      {"garbage signature", package, info.PackageSize, "@@@"},
      {"wrong size", package, std::to_string(package.size() + 1), info.PackageSignature},
      {"no size", package, "", info.PackageSignature},
  };
  for (const Case& c : cases) {
    TUpdateInfo changed = info;
    changed.PackageSize = c.size;
    changed.PackageSignature = c.signature;
    const VerifiedInstaller refused = VerifyUpdatePackage(settings, changed, c.package);
    EXPECT_FALSE(refused.ok) << c.what;
    // A refused package hands back no bytes, so a caller that overlooks ok still has nothing to
    // install.
    EXPECT_TRUE(refused.installer.empty()) << c.what;
  }
  // The key of the settings must itself be an Ed25519 key.
  settings.publicKey = "bm8ga2V5";
  EXPECT_FALSE(VerifyUpdatePackage(settings, info, package).ok);
}

// config.ini belongs to the service account: none of its keys decides which
// signer is trusted. Only the built-in key, or a key file beside the
// program that root alone can change.
TEST(UpdateSettings, TheSigningKeyComesFromWhereOnlyRootWrites) {
  // Giving files to other accounts with chown() needs root, and the accepted key file must belong
  // to root.
  if (geteuid() != 0) GTEST_SKIP() << "the key file must be root's";
  UpdateSigner maker, stranger;
  constexpr uid_t kNobody = 65534;  // "nobody" and "nogroup" on Debian
  // Two endings for the expected messages: this one for a file of the wrong kind or owner, the
  // next for a file whose mode lets others write to it.
  const std::string onlyRootsFile = "; only a regular file owned by root is accepted.";
  const std::string onlyRootAlone = "; only a file that root alone can change is accepted.";
  struct Case {
    const char* what;
    bool keyFile;
    mode_t fileMode;
    uid_t fileOwner, fileGroup, folderOwner;
    bool linked;
    std::string key;      // expected; "" with a problem
    std::string problem;  // what follows the key file's path
  } cases[] = {
      {"no key file: the built-in key", false, 0644, 0, 0, 0, false, kDefaultUpdatePublicKey, ""},
      {"root's key file", true, 0644, 0, 0, 0, false, maker.PublicKey(), ""},
      {"key file others may write", true, 0666, 0, 0, 0, false, "", "can be changed by every user" + onlyRootAlone},
      {"key file its group may write", true, 0664, 0, kNobody, 0, false, "",
       "can be changed by the group nogroup" + onlyRootAlone},
      {"key file of another account", true, 0644, kNobody, 0, 0, false, "", "is owned by user nobody" + onlyRootsFile},
      {"key file as a link", true, 0644, 0, 0, 0, true, "", "is a symbolic link" + onlyRootsFile},
      {"key file in a folder of another account", true, 0644, 0, 0, kNobody, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The program's folder is separate from the one with config.ini, so it can be given to another
    // owner without touching the rest.
    const std::string bin = dir.path() + "bin/";
    std::filesystem::create_directories(bin);
    // Sets the mode outright, so that a loose umask cannot make the folder writable for others and
    // add a second reason for refusal.
    chmod(bin.c_str(), 0755);
    const std::string ini = dir.path() + "config.ini";
    // What whoever controls the service may put into config.ini.
    ASSERT_TRUE(IniWriteStrings("Update", {{"Server", "https://example.invalid/"}, {"PublicKey", stranger.PublicKey()},
                                           {"PackageKey", "other"}, {"CaFile", "/etc/ca.pem"}},
                                ini));
    if (c.keyFile) {
      // For the link case the real file lies elsewhere, owned by root and with mode 0644. Only the
      // link is left as a reason to refuse it.
      const std::string target = c.linked ? dir.path() + "elsewhere.pem" : bin + kUpdateKeyFileName;
      WriteFileBytes(target, maker.PublicKeyPem());
      ASSERT_EQ(chown(target.c_str(), c.fileOwner, c.fileGroup), 0);
      chmod(target.c_str(), c.fileMode);
      if (c.linked) symlink(target.c_str(), (bin + kUpdateKeyFileName).c_str());
    }
    ASSERT_EQ(chown(bin.c_str(), c.folderOwner, c.folderOwner), 0);
    const UpdateSettings settings = ReadUpdateSettings(ini, bin);
    // The slash at the end of the configured address is dropped.
    EXPECT_EQ(settings.server, "https://example.invalid");
    EXPECT_EQ(settings.caFile, "/etc/ca.pem");
    // config.ini says "other" for PackageKey, but the built-in key stays in force. The server and
    // the CA file are taken from it; the two keys are not.
    EXPECT_EQ(settings.packageKey, kUpdatePackageKey);
    EXPECT_EQ(settings.publicKey, c.key);
    // Exactly one of the two is filled: either there is a key to use, or there is a problem that
    // explains why not.
    EXPECT_EQ(settings.keyProblem.empty(), !c.key.empty()) << settings.keyProblem;
    if (!c.key.empty()) continue;
    // The reason in plain words, and no more.
    const std::string problem = c.folderOwner != 0
                                    ? "lies in the folder " + dir.path() + "bin, which is owned by user nobody; only "
                                      "a file in folders that root alone can change is accepted."
                                    : c.problem;
    EXPECT_EQ(settings.keyProblem, "The update key " + bin + kUpdateKeyFileName + " " + problem);
    // A key that cannot be trusted stops the check before anything is fetched.
    const UpdateCheck check = CheckForUpdate(settings, "1.5.5.0", nullptr);
    EXPECT_FALSE(check.ok);
    // The reason is the key's problem and not a network error, which shows that the check gave up
    // before it tried the configured server.
    EXPECT_EQ(check.reason, settings.keyProblem);
  }
}

// The hand-over with a fake service and a recording launcher.
struct HandoverBench {
  HandoverBench() {
    ini = dir.path() + "config.ini";
    // Creates config.ini with an unrelated entry, so the file exists and Mark() tells whether the
    // hand-over added its own.
    IniWriteString("Main", "WebPort", "9980", ini);
    service.next = {kQueryOk, kStateRunning};
    handover.service = &service;
    handover.serviceState = kStateRunning;
    handover.iniPath = ini;
    handover.programDir = "/opt/plandoru/bin/";
    handover.programPath = "/opt/plandoru/bin/PlandoruConfig";
    // The path of the temporary folder ends in a slash, which is cut off here. The installer's
    // folder is made below it, where InstallerFolders() looks.
    handover.workRoot = dir.path().substr(0, dir.path().size() - 1);
    // Counts instead of sleeping, so waiting for the service takes no real time and a test can act
    // after a given number of waits.
    handover.wait = [this](std::chrono::milliseconds) { ++waits; };
    handover.launch = [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      // Read at launch, while the file is sure to be there; argv[2] is the path of the installer.
      installerSeen = ReadFileBytes(argv.at(2));
      return launchWorks;
    };
  }
  // Tells three states apart: "none" when the mark was never written, "1" while it is set, and ""
  // once it was written and cleared again.
  std::string Mark() const { return IniReadString("Update", "StoppedForUpdate", "none", ini); }
  size_t InstallerFolders() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // rfind(prefix, 0) == 0 holds only when the name starts with the prefix; the result adds 1
      // or 0 to the count.
      count += entry.path().filename().string().rfind("plandoru-update-", 0) == 0;
    }
    return count;
  }

  TempDir dir;
  std::string ini;
  FakeServiceController service;
  UpdateHandover handover;
  std::vector<std::vector<std::string>> launched;
  std::string installerSeen;
  bool launchWorks = true;
  int waits = 0;
};

TEST(Handover, StopsTheServiceAndStartsTheUpdater) {
  HandoverBench t;
  const HandoverOutcome outcome = HandOverUpdate(kInstaller, t.handover);
  ASSERT_EQ(outcome.result, HandoverResult::Launched) << outcome.message;
  EXPECT_EQ(t.service.stops, 1);
  EXPECT_EQ(t.service.starts, 0);
  // Stays set after a successful launch, as the service was stopped for the update and has not
  // been started again.
  EXPECT_EQ(t.Mark(), "1");
  ASSERT_EQ(t.launched.size(), 1u);
  // The updater lies beside the program. It gets the process id of the panel, the path of the
  // installer and the path of the program, in this order.
  EXPECT_EQ(t.launched[0], (std::vector<std::string>{"/opt/plandoru/bin/updater", std::to_string(getpid()),
                                                     outcome.installerPath, "/opt/plandoru/bin/PlandoruConfig"}));
  EXPECT_EQ(t.installerSeen, kInstaller);
  struct stat st {};
  ASSERT_EQ(stat(outcome.installerPath.c_str(), &st), 0);
  // File and folder are both 0700, so other accounts can neither read the installer nor swap it
  // before the updater runs it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(std::filesystem::path(outcome.installerPath).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The hand-over relies on the state it is given. A service that was already stopped gets no stop
// command, and without a mark nothing claims that the update stopped it.
TEST(Handover, StoppedServiceIsLeftAloneWithoutMark) {
  HandoverBench t;
  t.handover.serviceState = kStateStopped;
  EXPECT_EQ(HandOverUpdate(kInstaller, t.handover).result, HandoverResult::Launched);
  EXPECT_EQ(t.service.stops, 0);
  EXPECT_EQ(t.Mark(), "none");
}

// Each case breaks the hand-over at a different point after the stop was accepted. They all must
// end alike: service started, mark cleared, no installer left behind.
TEST(Handover, EveryFailureAfterTheStopStartsTheServiceAgain) {
  struct Case {
    const char* what;
    std::function<void(HandoverBench&)> arrange;
    HandoverResult result;
    const char* message;
  } cases[] = {
      {"updater missing", [](HandoverBench& t) { t.launchWorks = false; }, HandoverResult::Failed,
       "Updater failed to launch."},
      {"service never stops", [](HandoverBench& t) { t.service.stopsWhenAsked = false; }, HandoverResult::Failed,
       "The service did not stop. The update has not been installed."},
      {"cancel while waiting",
       [](HandoverBench& t) {
         t.service.stopsWhenAsked = false;
         // The service never reports that it stopped, so the hand-over keeps waiting and asks
         // between the waits whether it was cancelled. From the third wait on the answer is yes.
         t.handover.cancelled = [&t] { return t.waits >= 3; };
       },
       HandoverResult::Cancelled, ""},
      {"installer cannot be written", [](HandoverBench& t) { t.handover.workRoot = t.dir.path() + "missing"; },
       HandoverResult::Failed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandoverBench t;
    c.arrange(t);
    const HandoverOutcome outcome = HandOverUpdate(kInstaller, t.handover);
    EXPECT_EQ(outcome.result, c.result);
    // nullptr marks the case whose text is not compared; there the result alone counts.
    if (c.message != nullptr) {
      EXPECT_EQ(outcome.message, c.message);
    }
    // Also holds when the installer cannot be written, so the service is stopped before the file
    // is made.
    EXPECT_EQ(t.service.stops, 1);
    EXPECT_EQ(t.service.starts, 1);  // running again
    EXPECT_EQ(t.Mark(), "");         // the next start of the panel has nothing to do
    EXPECT_EQ(t.InstallerFolders(), 0u);
  }
}

// When the service does not accept the stop command there is nothing to undo, so no start is sent.
// The mark reads "none" and not "", which means it is written only once the stop has been
// accepted.
TEST(Handover, StopThatIsRefusedChangesNothing) {
  HandoverBench t;
  t.service.stopAccepted = false;
  const HandoverOutcome outcome = HandOverUpdate(kInstaller, t.handover);
  EXPECT_EQ(outcome.result, HandoverResult::Failed);
  EXPECT_EQ(outcome.message, "Service stop command failed");
  EXPECT_TRUE(t.launched.empty());
  EXPECT_EQ(t.service.starts, 0);
  EXPECT_EQ(t.Mark(), "none");
}

// Against a real HTTPS server on loopback.
class UpdateServerTest : public ::testing::Test {
 protected:
  // The announced size is passed separately from the package, so that a test can publish a version
  // file that does not match it.
  void Publish(const std::string& version, const std::string& package, const std::string& signature,
               size_t announcedSize) {
    server.Publish(VersionFile(version, signature, announcedSize), package);
  }
  // Always checks as an installed 1.5.5.0. The nullptr means there is no cancel flag to watch.
  UpdateCheck Check() { return CheckForUpdate(server.Settings(maker.PublicKey()), "1.5.5.0", nullptr); }

  LocalUpdateServer server;
  UpdateSigner maker;
  const std::string package = MakeUpdatePackage(kInstaller, kUpdatePackageKey);
};

TEST_F(UpdateServerTest, NewerVersionIsOfferedAndItsPackageArrivesChecked) {
  Publish("1.5.6.0", package, maker.Sign("1.5.6.0", package), package.size());
  const UpdateCheck check = Check();
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_TRUE(check.info.IsNewer());
  EXPECT_EQ(check.info.Description, "Fixes\r\n\r\nMore fixes\r\n");
  int64_t lastReceived = 0;
  // Uses the info from the check, because the size and signature to verify against came with the
  // version file.
  const VerifiedInstaller downloaded = DownloadUpdate(server.Settings(maker.PublicKey()), check.info, nullptr,
                                                      [&](int64_t received, int64_t) { lastReceived = received; });
  ASSERT_TRUE(downloaded.ok) << downloaded.error;
  EXPECT_EQ(downloaded.installer, kInstaller);
  // The last progress report must cover the whole package.
  EXPECT_EQ(lastReceived, static_cast<int64_t>(package.size()));
}

TEST_F(UpdateServerTest, EqualVersionIsNoUpdate) {
  Publish("1.5.5.0", package, maker.Sign("1.5.5.0", package), package.size());
  const UpdateCheck check = Check();
  // ok says that the check itself worked, not that there is an update. That is decided by
  // IsNewer().
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_FALSE(check.info.IsNewer());
}

// Each refusal names its cause, whatever the announced size and the size of
// the server's error page.
TEST_F(UpdateServerTest, BadPackagesAreRefused) {
  UpdateSigner stranger;
  struct Case {
    const char* what;
    std::string signature;
    size_t announced;
    bool truncate;
    bool published;
    // The start of the expected error; the text after it may vary. An empty string accepts
    // whatever error comes, as for the broken download.
    const char* error;
  } cases[] = {
      {"bad signature", stranger.Sign("1.5.6.0", package), package.size(), false, true,
       "The signature of the update package is not valid."},
      {"larger than announced", maker.Sign("1.5.6.0", package), package.size() - 4, false, true,
       "The update package does not have the announced size."},
      {"smaller than announced", maker.Sign("1.5.6.0", package), package.size() + 16, false, true,
       "The update package does not have the announced size."},
      {"broken download", maker.Sign("1.5.6.0", package), package.size(), true, true, ""},
      {"missing, announced smaller than the error page", maker.Sign("1.5.6.0", package), 10, false, false,
       "The update server has no such file: "},
      {"missing, announced larger than the error page", maker.Sign("1.5.6.0", package), 100000, false, false,
       "The update server has no such file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Publishes anew in every round, which also brings back a package file that the round before
    // removed.
    Publish("1.5.6.0", package, c.signature, c.announced);
    // The file's presence is what matters, not its content: it makes the server break off the
    // download of the package.
    if (c.truncate) WriteFileBytes(server.files + "zq.upd.truncate", "");
    // Only the package goes; the version file stays. The check therefore succeeds and the missing
    // file shows up in the download.
    if (!c.published) std::filesystem::remove(server.files + "zq.upd");
    const UpdateCheck check = Check();
    ASSERT_TRUE(check.ok) << check.error;
    const VerifiedInstaller downloaded = DownloadUpdate(server.Settings(maker.PublicKey()), check.info, nullptr);
    EXPECT_FALSE(downloaded.ok);
    EXPECT_TRUE(downloaded.installer.empty());
    // Position 0 means the error begins with the expected text, and with an empty expectation this
    // is always so.
    EXPECT_EQ(downloaded.error.rfind(c.error, 0), 0u) << downloaded.error;
    // Must go before the next case, or its download would be cut off too. Where no such file
    // exists, remove() simply returns false.
    std::filesystem::remove(server.files + "zq.upd.truncate");
  }
}

TEST_F(UpdateServerTest, ErrorPagesUntrustedServersAndPlainHttpFail) {
  // Each failure tells its own reason.
  auto failsWith = [](const UpdateCheck& check, const std::string& reason) {
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.reason.find(reason), std::string::npos) << check.reason;
  };
  // No version file: the 404 page is not taken for one.
  failsWith(Check(), "(not found)");
  // From here on the version file exists, so the failures that follow cannot be put down to a
  // missing file.
  Publish("1.5.6.0", package, maker.Sign("1.5.6.0", package), package.size());
  UpdateSettings settings = server.Settings(maker.PublicKey());
  // A certificate of another CA.
  const CapturedRun made = RunAndCapture({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                          server.dir.path() + "other.key", "-out", server.dir.path() + "other.pem",
                                          "-days", "2", "-subj", "/CN=127.0.0.1"},
                                         std::chrono::seconds(60));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // A well-formed certificate, but not the one that vouches for this server, so the connection
  // must be refused for lack of trust.
  settings.caFile = server.dir.path() + "other.pem";
  failsWith(CheckForUpdate(settings, "1.5.5.0", nullptr), "is not trusted");
  // Starts again from good settings, so that the http address is the only thing wrong with them.
  settings = server.Settings(maker.PublicKey());
  settings.server = "http://127.0.0.1:" + std::to_string(server.port);
  failsWith(CheckForUpdate(settings, "1.5.5.0", nullptr), "Plain http is refused");
  // A cancelled transfer says so.
  std::atomic<bool> cancel{true};
  // The flag is set before the check begins. The result is not ok, but its own cancelled field
  // lets a caller tell this from a real failure.
  const UpdateCheck cancelled = CheckForUpdate(server.Settings(maker.PublicKey()), "1.5.5.0", &cancel);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.cancelled);
}

}  // namespace
