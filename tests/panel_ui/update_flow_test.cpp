// "Check for update (online)" in the main window against a local HTTPS
// server: a newer version offered, installed and handed over; an equal one
// not offered; a package with a bad signature refused with nothing run and
// the service never stopped.
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include "common/ini_file.h"
#include "panel/ui/update_windows.h"
#include "tests/panel/update_fixture.h"
#include "tests/panel_ui/panel_ui_support.h"

namespace {

// Drives the window's update check from click to last step against a local HTTPS server. An
// UpdateBench joins a panel, a server and a signing key. A test publishes a version with a
// signature, attaches a spy to UpdateStepDone, prepares an answer where an offer is expected, and
// then starts the check. The last step's name gives the outcome, and the recorded prompts,
// launches and service stops show its side effects.
const std::string kInstaller = "#!/bin/sh\necho installed\n";

struct UpdateBench {
  UpdateBench() {
    // The members are complete before this body runs, so server and key can be used here. Only the
    // address and CA file go into the ini; the public key goes into the key file below.
    const UpdateSettings settings = server.Settings(maker.PublicKey());
    IniWriteStrings("Update", {{"Server", settings.server}, {"CaFile", settings.caFile}}, panel.config.IniPath);
    // The maker's key beside the program, root's alone.
    const std::string keyFile = panel.dir.path() + "bin/" + kUpdateKeyFileName;
    WriteFileBytes(keyFile, maker.PublicKeyPem());
    chmod(keyFile.c_str(), 0644);
    // Explicit modes keep the umask from deciding them: 0644 and 0755 leave writing to the owner
    // alone.
    chmod((panel.dir.path() + "bin").c_str(), 0755);
    panel.service.next = {kQueryOk, kStateRunning};
  }
  // The signature is the caller's, so a test can pair a genuine package with one made by another
  // key.
  void Publish(const std::string& version, const std::string& signature) {
    server.Publish(VersionFile(version, signature, package.size()), package);
  }
  PanelFixture panel;
  LocalUpdateServer server;
  UpdateSigner maker;
  const std::string package = MakeUpdatePackage(kInstaller, kUpdatePackageKey);
};

// An upper bound of 30 seconds, not a delay: each wait ends as soon as its condition holds.
constexpr int kTransferMs = 30000;

}  // namespace

class UpdateFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void newerVersionIsInstalledThroughTheUpdater() {
    UpdateBench bench;
    bench.Publish("1.5.6.0", bench.maker.Sign("1.5.6.0", bench.package));
    auto window = bench.panel.MakeWindow();
    // Shown first, because a window never shown would pass the isVisible check at the end without
    // having closed.
    window->show();
    QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
    QString offerText;
    OnNextModal([&](QWidget* modal) {
      auto* offer = qobject_cast<TUpdateF*>(modal);
      // A failed QVERIFY here returns from the lambda only, though it still marks the test as
      // failed.
      QVERIFY(offer != nullptr);
      offerText = offer->UpdateL->text() + "|" + offer->Memo1->toPlainText();
      QTest::mouseClick(offer->OKBtn, Qt::LeftButton);
    });
    window->Checkforupdate1Click();
    // "offer" is a step on the way, so the wait continues until a later one is last.
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty() && steps.last().at(0).toString() != "offer", kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("launched"));
    QCOMPARE(offerText, QString("There is an update available from 1.5.5.0 to 1.5.6.0|Fixes\n\nMore fixes\n"));
    QCOMPARE(bench.panel.service.stops, 1);
    QCOMPARE(IniReadString("Update", "StoppedForUpdate", "", bench.panel.config.IniPath), std::string("1"));
    QCOMPARE(bench.panel.launched.size(), size_t(1));
    // The third argument names a file holding the script itself, so the package was unpacked
    // before the launch.
    QCOMPARE(ReadFileBytes(bench.panel.launched[0].at(2)), kInstaller);
    QVERIFY(!window->isVisible());  // the panel closes for the updater
    QVERIFY(bench.panel.prompts.messages.empty());
  }

  void equalVersionIsNoUpdate() {
    UpdateBench bench;
    bench.Publish("1.5.5.0", bench.maker.Sign("1.5.5.0", bench.package));
    auto window = bench.panel.MakeWindow();
    QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
    window->Checkforupdate1Click();
    // With no offer expected the first step is already the final one; an "offer" would fail the
    // comparison below.
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty(), kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("no update"));
    QCOMPARE(bench.panel.prompts.messages.back().caption, std::string("Update"));
    QCOMPARE(bench.panel.prompts.LastText(),
             std::string("Installed version: 1.5.5.0\r\nVersion on update server: 1.5.5.0\r\nThere is no update "
                         "available."));
  }

  void badSignatureRunsNothingAndKeepsTheServiceRunning() {
    UpdateBench bench;
    // A second signer: its signature covers the right version and bytes but does not match the key
    // file.
    UpdateSigner stranger;
    bench.Publish("1.5.6.0", stranger.Sign("1.5.6.0", bench.package));
    auto window = bench.panel.MakeWindow();
    QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
    OnNextModal([](QWidget* modal) { QTest::mouseClick(qobject_cast<TUpdateF*>(modal)->OKBtn, Qt::LeftButton); });
    window->Checkforupdate1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty() && steps.last().at(0).toString() != "offer", kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("download failed"));
    QVERIFY(bench.panel.prompts.LastText().rfind("The download of the update failed.", 0) == 0);
    QVERIFY(bench.panel.launched.empty());
    QCOMPARE(bench.panel.service.stops, 0);
    QCOMPARE(bench.panel.service.Query().state, int(kStateRunning));
    // The default "none" tells a key never written from one written with a value.
    QCOMPARE(IniReadString("Update", "StoppedForUpdate", "none", bench.panel.config.IniPath), std::string("none"));
  }

  // Whoever controls the service owns config.ini: a key put there is not
  // trusted, whether or not a key file lies beside the program.
  void keyInConfigIniIsNotTrusted() {
    // The first round keeps the maker's key file, the second removes it; each has a fresh bench,
    // so nothing carries over.
    for (const bool keyFileToo : {true, false}) {
      UpdateBench bench;
      if (!keyFileToo) std::filesystem::remove(bench.panel.dir.path() + "bin/" + kUpdateKeyFileName);
      UpdateSigner intruder;
      IniWriteStrings("Update", {{"PublicKey", intruder.PublicKey()}, {"PackageKey", "intruder"}},
                      bench.panel.config.IniPath);
      bench.Publish("1.5.6.0", intruder.Sign("1.5.6.0", bench.package));
      auto window = bench.panel.MakeWindow();
      QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
      OnNextModal([](QWidget* modal) { QTest::mouseClick(qobject_cast<TUpdateF*>(modal)->OKBtn, Qt::LeftButton); });
      window->Checkforupdate1Click();
      QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty() && steps.last().at(0).toString() != "offer", kTransferMs);
      QCOMPARE(steps.last().at(0).toString(), QString("download failed"));
      QCOMPARE(bench.panel.prompts.LastText(),
               std::string("The download of the update failed.\nThe signature of the update package is not valid."));
      QVERIFY(bench.panel.launched.empty());
      QCOMPARE(bench.panel.service.stops, 0);
    }
  }

  void unreachableServerIsAFailedCheck() {
    PanelFixture panel;
    // No local server is started: the check goes to loopback port 1, where a listener is not
    // expected.
    IniWriteStrings("Update", {{"Server", "https://127.0.0.1:1"}}, panel.config.IniPath);
    auto window = panel.MakeWindow();
    QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
    window->Checkforupdate1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty(), kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("check failed"));
    // The text of the check, and below it what really happened.
    const std::string text = panel.prompts.LastText();
    // Only the beginning is compared, up to the bracket, since the detail after it may vary.
    QVERIFY2(text.rfind("The check for a new version failed.\nPlease check if this program is blocked by a firewall.\n"
                        "The update server could not be reached (",
                        0) == 0,
             text.c_str());
  }
};

QTEST_MAIN(UpdateFlowTest)
#include "update_flow_test.moc"
