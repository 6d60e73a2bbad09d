// The main window against the real staged service where no systemd runs
// (the pid-file path): installed, started with "Start service", shown as
// running, stopped with "Stop service", shown as stopped.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "common/ini_file.h"
#include "platform/service/command_runner.h"
#include "platform/service/service_control.h"
#include "panel/logic/run_capture.h"
#include "panel/ui/settings_dialog.h"
#include "tests/common/claimed_port.h"
#include "tests/panel_ui/panel_ui_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kServiceSeconds = 90;  // the sanitizer build starts slowly

void KillLeftover(const std::string& dataDir) {
  std::ifstream in(dataDir + kServicePidFile);
  long pid = 0;
  if (in >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
}

// A private installation tree with the staged service program, installed
// (registered) where no systemd runs.
struct StagedTree {
  StagedTree(const char* stage, const std::string& program) {
    for (const char* folder : {"templates", "lib", "webfiles", "stdata"}) {
      if (fs::exists(std::string(stage) + "/" + folder)) {
        fs::copy(std::string(stage) + "/" + folder, root.path() + folder, fs::copy_options::recursive);
      }
    }
    fs::create_directories(root.path() + "bin");
    fs::create_directories(root.path() + "data");
    // The program finds its tree through its own path: a copy, not a link.
    fs::copy_file(program, root.path() + "bin/PlandoruService");
    dataDir = root.path() + "data/";
    port = ClaimLoopbackPort();
    IniWriteStrings("Main", {{"WebPort", std::to_string(port)}, {"DataDir", dataDir}, {"CryptKey", "panel-test"}},
                    dataDir + "config.ini");
    PosixCommandRunner runner;
    installed = runner.Run({root.path() + "bin/PlandoruService", "/install", "/silent"}) == 0;
  }
  ~StagedTree() { KillLeftover(dataDir); }

  TempDir root;
  std::string dataDir;
  int port = 0;
  bool installed = false;
};

// The stage, or a failure: a missing program must never pass silently.
bool FindStage(const char*& stage, std::string& program) {
  stage = std::getenv("PLANDORU_STAGE");
  if (stage == nullptr) return false;
  program = std::string(stage) + "/bin/PlandoruService";
  return fs::exists(program);
}

}  // namespace

class StagedServiceTest : public QObject {
  Q_OBJECT

 private slots:
  // Every test gets its own installed tree.
  void init() {
    const char* stage = nullptr;
    std::string program;
    QVERIFY2(FindStage(stage, program), "no staged service: set PLANDORU_STAGE and install into <build>/stage");
    if (SystemdRuns(ServiceSetup())) QSKIP("systemd runs here: the pid-file path is not the one in use");
    tree_ = std::make_unique<StagedTree>(stage, program);
    QVERIFY(tree_->installed);
  }
  void cleanup() { tree_.reset(); }

  void startShowsRunningAndStopShowsStopped() {
    StagedTree& tree = *tree_;
    TempDir& root = tree.root;
    const std::string& dataDir = tree.dataDir;
    QuillbookConfig config;
    config.Load(dataDir);
    auto service = MakeSystemServiceController(root.path() + "bin/");
    RecordingPrompts prompts;
    RecordingUrlOpener urls;
    PanelEnvironment environment;
    environment.programDir = root.path() + "bin/";
    environment.config = &config;
    environment.service = service.get();
    environment.prompts = &prompts;
    environment.urls = &urls;
    TConfigMainF window(environment);
    QCOMPARE(window.StateText(), QString("Plandoru service is inactive"));
    auto* start = window.findChild<QPushButton*>("StartBtn");
    auto* stop = window.findChild<QPushButton*>("StopBtn");
    QVERIFY(start->isEnabled());

    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.StateText(), QString("Plandoru is active"), kServiceSeconds * 1000);
    QVERIFY(window.ShowsActivePicture());
    QCOMPARE(window.ServiceState, int(kStateRunning));
    QVERIFY(stop->isEnabled());
    QCOMPARE(IniReadString("StartUp", "OK", "", dataDir + "startlog.txt"), std::string("1"));
    const std::string overview = service->Overview();
    QVERIFY2(overview.find("State: running\nProcess id: ") != std::string::npos, overview.c_str());

    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.ServiceState, int(kStateStopped), kServiceSeconds * 1000);
    QCOMPARE(window.StateText(), QString("Plandoru service is inactive"));
    QVERIFY(start->isEnabled());
    QVERIFY(!fs::exists(dataDir + kServicePidFile));
    QVERIFY2(prompts.messages.empty(), prompts.LastText().c_str());
  }

  // A start that fails ends the service at once: the panel shows the
  // reason from startlog.txt in red and gives Start back, and the database
  // commands do not ask for a stop of a service that does not run.
  void failedStartShowsItsReasonAndGivesStartBack() {
    StagedTree& tree = *tree_;
    // Another program holds the web port.
    const int blocker = socket(AF_INET6, SOCK_STREAM, 0);
    QVERIFY(blocker >= 0);
    const int yes = 1;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    QVERIFY(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(blocker, 1) == 0);
    socklen_t length = sizeof(address);
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const int taken = ntohs(address.sin6_port);
    IniWriteStrings("Main", {{"WebPort", std::to_string(taken)}}, tree.dataDir + "config.ini");
    const QString reason = QString("Cannot listen on port %1").arg(taken);

    // The logic: once the start command is over, its report is read.
    {
      auto service = MakeSystemServiceController(tree.root.path() + "bin/");
      const StartLogStamp before = StampStartLog(tree.dataDir);
      QVERIFY(service->Start());
      QTRY_VERIFY_WITH_TIMEOUT(service->Query().state != kStateStartPending, kServiceSeconds * 1000);
      const ServiceQuery query = service->Query();
      QCOMPARE(query.state, int(kStateStopped));
      QVERIFY(StampStartLog(tree.dataDir) != before);
      const StatusView view = ComputeStatusView(query.queryError, query.state, tree.dataDir, true);
      QVERIFY2(QString::fromStdString(view.text).startsWith(reason), view.text.c_str());
      QVERIFY(view.failedStart && view.startEnabled && !view.active);
    }

    // The window.
    QuillbookConfig config;
    config.Load(tree.dataDir);
    auto service = MakeSystemServiceController(tree.root.path() + "bin/");
    RecordingPrompts prompts;
    RecordingUrlOpener urls;
    PanelEnvironment environment;
    environment.programDir = tree.root.path() + "bin/";
    environment.config = &config;
    environment.service = service.get();
    environment.prompts = &prompts;
    environment.urls = &urls;
    TConfigMainF window(environment);
    auto* start = window.findChild<QPushButton*>("StartBtn");
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.StateText().startsWith(reason), kServiceSeconds * 1000);
    QVERIFY(window.ShowsFailedStart());
    QVERIFY(!window.ShowsActivePicture());
    // Given back once the process has ended, which it does right after its report.
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kServiceSeconds * 1000);
    QCOMPARE(window.ServiceState, int(kStateStopped));
    QVERIFY(window.StateText().startsWith(reason));
    window.Restorebackupdatabase1Click();  // answered with No
    QCOMPARE(prompts.questions.size(), size_t(1));
    QVERIFY2(prompts.messages.empty(), prompts.LastText().c_str());
    close(blocker);
  }

  // An update that gives up while the service is still stopping asks for a
  // start at once: it must follow the stop, not be lost.
  void startAskedWhileStoppingFollowsTheStop() {
    StagedTree& tree = *tree_;
    auto service = MakeSystemServiceController(tree.root.path() + "bin/");
    QVERIFY(service->Start());
    QTRY_COMPARE_WITH_TIMEOUT(service->Query().state, int(kStateRunning), kServiceSeconds * 1000);
    int stopState = 0;
    QVERIFY(service->Stop(stopState));
    QCOMPARE(service->Query().state, int(kStateStopPending));
    QVERIFY(service->Start());
    QTRY_COMPARE_WITH_TIMEOUT(service->Query().state, int(kStateRunning), kServiceSeconds * 1000);
    QCOMPARE(service->TakeLateFailure(), 0);
    QVERIFY(service->Stop(stopState));
    QTRY_COMPARE_WITH_TIMEOUT(service->Query().state, int(kStateStopped), kServiceSeconds * 1000);
  }

  // A certificate made in the settings dialog is what the service serves,
  // as a real TLS client sees it.
  void certificateMadeByThePanelIsServed() {
    StagedTree& tree = *tree_;

    QuillbookConfig config;
    config.Load(tree.dataDir);
    RecordingPrompts prompts;
    TConfigF dialog(nullptr, prompts);
    dialog.Fill(&config);
    CertificateRequest request;
    request.commonName = "panel.example";
    request.organization = "Plandoru Test";
    dialog.AskCertificate = [&] { return std::optional<CertificateRequest>(request); };
    dialog.AskPasswordFn = [](std::string& password, const std::string&) {
      password = "s3rver key";
      return true;
    };
    QTest::mouseClick(dialog.CreateCertBtn, Qt::LeftButton);
    dialog.HttpsInterface->setChecked(true);
    QTest::mouseClick(dialog.OkBtn, Qt::LeftButton);
    QVERIFY2(dialog.result() == QDialog::Accepted, prompts.LastText().c_str());
    QVERIFY(config.Save());

    auto service = MakeSystemServiceController(tree.root.path() + "bin/");
    QVERIFY(service->Start());
    QTRY_COMPARE_WITH_TIMEOUT(service->Query().state, int(kStateRunning), kServiceSeconds * 1000);
    QCOMPARE(IniReadString("StartUp", "OK", "", tree.dataDir + "startlog.txt"), std::string("1"));
    QCOMPARE(RunAndCapture({"openssl", "x509", "-inform", "DER", "-in", tree.dataDir + "server.crt", "-out",
                            tree.dataDir + "server.crt.pem"},
                           std::chrono::seconds(30))
                 .exitCode,
             0);
    const CapturedRun client = RunAndCapture(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tree.port), "-servername", "panel.example",
         "-verify_return_error", "-CAfile", tree.dataDir + "server.crt.pem"},
        std::chrono::seconds(30));
    int stopState = 0;
    QVERIFY(service->Stop(stopState));
    QTRY_COMPARE_WITH_TIMEOUT(service->Query().state, int(kStateStopped), kServiceSeconds * 1000);
    QVERIFY2(client.output.find("subject=CN = panel.example, O = Plandoru Test") != std::string::npos,
             client.output.c_str());
    // Trusted through the certificate file the panel wrote beside it.
    QVERIFY2(client.output.find("Verify return code: 0 (ok)") != std::string::npos, client.output.c_str());
  }

 private:
  std::unique_ptr<StagedTree> tree_;
};

QTEST_MAIN(StagedServiceTest)
#include "staged_service_test.moc"
