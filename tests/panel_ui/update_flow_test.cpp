// "Check for update (online)" in the main window against a local HTTPS
// server: a newer version offered, installed and handed over; an equal one
// not offered; a package with a bad signature refused with nothing run and
// the service never stopped.
#include <QSignalSpy>
#include <QtTest>

#include "common/ini_file.h"
#include "panel/ui/update_windows.h"
#include "tests/panel/update_fixture.h"
#include "tests/panel_ui/panel_ui_support.h"

namespace {

const std::string kInstaller = "#!/bin/sh\necho installed\n";

struct UpdateBench {
  UpdateBench() {
    const UpdateSettings settings = server.Settings(maker.PublicKey());
    IniWriteStrings("Update", {{"Server", settings.server}, {"PublicKey", settings.publicKey}, {"CaFile", settings.caFile}},
                    panel.config.IniPath);
    panel.service.next = {kQueryOk, kStateRunning};
  }
  void Publish(const std::string& version, const std::string& signature) {
    server.Publish(VersionFile(version, signature, package.size()), package);
  }
  PanelFixture panel;
  LocalUpdateServer server;
  UpdateSigner maker;
  const std::string package = MakeUpdatePackage(kInstaller, kDefaultUpdatePackageKey);
};

constexpr int kTransferMs = 30000;

}  // namespace

class UpdateFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void newerVersionIsInstalledThroughTheUpdater() {
    UpdateBench bench;
    bench.Publish("1.5.6.0", bench.maker.Sign("1.5.6.0", bench.package));
    auto window = bench.panel.MakeWindow();
    window->show();
    QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
    QString offerText;
    OnNextModal([&](QWidget* modal) {
      auto* offer = qobject_cast<TUpdateF*>(modal);
      QVERIFY(offer != nullptr);
      offerText = offer->UpdateL->text() + "|" + offer->Memo1->toPlainText();
      QTest::mouseClick(offer->OKBtn, Qt::LeftButton);
    });
    window->Checkforupdate1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty() && steps.last().at(0).toString() != "offer", kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("launched"));
    QCOMPARE(offerText, QString("There is an update available from 1.5.5.0 to 1.5.6.0|Fixes\n\nMore fixes\n"));
    QCOMPARE(bench.panel.service.stops, 1);
    QCOMPARE(IniReadString("Update", "StoppedForUpdate", "", bench.panel.config.IniPath), std::string("1"));
    QCOMPARE(bench.panel.launched.size(), size_t(1));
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
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty(), kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("no update"));
    QCOMPARE(bench.panel.prompts.messages.back().caption, std::string("Update"));
    QCOMPARE(bench.panel.prompts.LastText(),
             std::string("Installed version: 1.5.5.0\r\nVersion on update server: 1.5.5.0\r\nThere is no update "
                         "available."));
  }

  void badSignatureRunsNothingAndKeepsTheServiceRunning() {
    UpdateBench bench;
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
    QCOMPARE(IniReadString("Update", "StoppedForUpdate", "none", bench.panel.config.IniPath), std::string("none"));
  }

  void unreachableServerIsAFailedCheck() {
    PanelFixture panel;
    IniWriteStrings("Update", {{"Server", "https://127.0.0.1:1"}}, panel.config.IniPath);
    auto window = panel.MakeWindow();
    QSignalSpy steps(window.get(), &TConfigMainF::UpdateStepDone);
    window->Checkforupdate1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty(), kTransferMs);
    QCOMPARE(steps.last().at(0).toString(), QString("check failed"));
    QCOMPARE(panel.prompts.LastText(),
             std::string("The check for a new version failed.\nPlease check if this program is blocked by a firewall."));
  }
};

QTEST_MAIN(UpdateFlowTest)
#include "update_flow_test.moc"
