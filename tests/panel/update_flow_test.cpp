// The update flow without windows: which phase follows which answer, and
// what the administrator is shown on the way, in order. The transfers are
// stand-ins that answer at once; their results still come back through the
// posted queue, as they do in the window.
#include "panel/logic/update_flow.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "panel/logic/panel_values.h"
#include "tests/common/temp_dir.h"

namespace {

// The window, as a transcript of what it was asked to show.
class ScriptedScreen : public UpdateScreen, public PanelPrompts {
 public:
  // Has to point at the running flow before anything is shown, because At() and SetProgress() read
  // through it. The flow lives on the test's stack, so the pointer is good only while that flow
  // exists.
  UpdateFlow* flow = nullptr;
  // One line per call, in call order. Lines that end in a phase in brackets went through At(); the
  // others carry only their text.
  std::vector<std::string> shown;
  bool acceptOffer = true;
  bool cancelOnProgress = false;  // Cancel is pressed when the first progress arrives
  int serviceState = kStateRunning;

  void ShowProgress(const std::string& caption, const std::string& description) override {
    shown.push_back("progress " + caption + " | " + description + At());
  }
  void SetProgress(int percent) override {
    shown.push_back("percent " + std::to_string(percent));
    // Cancel() is called from inside the progress report itself, so the flow has to cope with
    // being cancelled while it is showing a percentage. It fires on every percentage, not just the
    // first, so repeated cancels must do no harm.
    if (cancelOnProgress) flow->Cancel();
  }
  void HideProgress() override { shown.push_back("hide"); }
  // Runs while the offer is open and before it is answered. It lets a test change the world
  // between the check and the download, as RefusedKeyFileIsReportedAlone does with the key file.
  std::function<void()> onOffer;
  bool OfferUpdate(const std::string& headline, const std::string& description) override {
    shown.push_back("offer " + headline + " | " + description + At());
    if (onOffer) onOffer();
    return acceptOffer;
  }
  void StepDone(const std::string& step) override { shown.push_back("step " + step + At()); }
  void Log(const std::string& text) override { shown.push_back("log " + text); }
  // May be called from the thread of a transfer, hence the lock. Tasks are only stored here; they
  // run later on the test's thread, in the order they were posted.
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
    arrived_.notify_one();
  }
  // Returns at once, so a pause the flow asks for costs the tests no time.
  void Wait(std::chrono::milliseconds) override {}
  int ServiceStateNow() override { return serviceState; }
  void Close() override { shown.push_back("close"); }

  void Message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    shown.push_back("message " + caption + " | " + text + (icon == MessageIcon::Error ? " (error)" : ""));
  }
  // This and ChooseBackupFile() answer without adding a line to the transcript.
  bool AskYesNo(const std::string&, const std::string&) override { return false; }
  std::string ChooseBackupFile() override { return ""; }

  // The window's event loop: runs posted tasks while a transfer is under way.
  void RunWhileTransferring() {
    // The phase is read again only after a task has finished. The task that takes in a good check
    // goes through the offer and into Downloading before it returns, so the loop carries on with
    // the download. The hand-over runs inside the download's task, and by the time the loop looks
    // again the phase is Idle.
    while (flow->Phase() == UpdatePhase::Checking || flow->Phase() == UpdatePhase::Downloading) {
      std::function<void()> task;
      {
        // The lock ends with this block, before the task runs. A task can start the next transfer,
        // whose results come in through Post(); holding the mutex across the task would block that
        // call.
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition covers both a task posted before the wait began, whose notification would
        // otherwise be missed, and a wake-up with nothing in the queue.
        arrived_.wait(lock, [this] { return !posted_.empty(); });
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }

 private:
  // Takes the phase at the moment of the call, so the transcript also proves whether the flow
  // changed phase before or after it showed something.
  std::string At() const { return std::string(" [") + UpdatePhaseName(flow->Phase()) + "]"; }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
};

UpdateCheck VersionOnServer(const std::string& version) {
  UpdateCheck check;
  check.ok = true;
  check.info.InstalledVersion = "1.5.5.0";
  check.info.ServerVersion = version;
  check.info.Description = "Fixes\r\n";
  return check;
}

// Wires a flow to transfers that answer from the members below. The lambdas capture this and the
// setup holds pointers to config and screen, so a bench must stay where it was built. The answers
// are read when a transfer runs, not when it is wired, so a test may change them any time before
// Run().
struct FlowBench {
  FlowBench() {
    config.IniPath = dir.path() + "config.ini";
    setup.config = &config;
    setup.programDir = dir.path();
    setup.programPath = "/opt/plandoru/bin/PlandoruConfig";
    setup.prompts = &screen;
    setup.transfers.check = [this](const UpdateSettings&, const std::string& installed, const std::atomic<bool>*,
                                   const FetchProgress& progress) {
      ++checks;
      installedAsked = installed;
      // 1 of 4 has to come out as "percent 25" in the transcript.
      progress(1, 4);
      return check;
    };
    setup.transfers.download = [this](const UpdateSettings&, const TUpdateInfo& info, const std::atomic<bool>*,
                                      const FetchProgress& progress) {
      downloadedVersion = info.ServerVersion;
      progress(0, 0);  // no total announced: nothing to show
      // 1 of 2 gives "percent 50", the only percentage shown for the download, since the report
      // before it has a total of 0.
      progress(1, 2);
      return package;
    };
    // Keeps what the flow passed in and answers with handoverResult. A message is filled in for
    // Failed alone; a launched or cancelled hand-over has nothing to explain.
    setup.transfers.handOver = [this](const std::string& installer, UpdateHandover& handover) {
      handedOver = installer;
      stateAtHandover = handover.serviceState;
      // Already a percentage, unlike the received and total counts of the two transfers: 70 is
      // shown as "percent 70".
      handover.progress(70);
      HandoverOutcome outcome;
      outcome.result = handoverResult;
      if (handoverResult == HandoverResult::Failed) outcome.message = "The service did not stop.";
      return outcome;
    };
  }

  std::vector<std::string> Run() {
    UpdateFlow flow(setup, screen);
    // Set before Start(), which shows the first progress line at once and needs the phase for it.
    screen.flow = &flow;
    flow.Start();
    screen.RunWhileTransferring();
    // Kept in a member because the flow is gone when Run() returns, and the cases still want to
    // know where it ended.
    finalPhase = flow.Phase();
    return screen.shown;
  }

  TempDir dir;
  QuillbookConfig config;
  ScriptedScreen screen;
  UpdateFlowSetup setup;
  UpdateCheck check = VersionOnServer("1.5.6.0");
  // In order: ok, cancelled, the installer's bytes, the error text.
  VerifiedInstaller package{true, false, "installer", ""};
  HandoverResult handoverResult = HandoverResult::Launched;
  int checks = 0;
  std::string installedAsked, downloadedVersion, handedOver;
  // Stays -1 unless the hand-over was reached.
  int stateAtHandover = -1;
  UpdatePhase finalPhase = UpdatePhase::Checking;
};

// Transcript lines that several cases share. The part in brackets is the phase At() added, so a
// line differs if the same text is shown in another phase.
const std::string kChecking = "progress Update | Checking for new version... [checking]";
const std::string kOffered = "step offer [offering]";
const std::string kOffer = "offer There is an update available from 1.5.5.0 to 1.5.6.0 | Fixes\r\n [offering]";
const std::string kDownloading = "progress Download | Downloading new version... [downloading]";
const std::string kWaiting = "progress Waiting for service to stop. | Waiting for the service to stop... [handing over]";

// Each case changes one answer of a fresh bench and lists the complete transcript. The flow is
// back in Idle before it reports its last step, which is why the final "step" lines end in [idle].
TEST(UpdateFlow, EveryWayThroughTheFlow) {
  struct Case {
    const char* name;
    std::function<void(FlowBench&)> arrange;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"installed through the updater",
       [](FlowBench&) {},
       {kChecking, "percent 25", "hide", kOffered, kOffer, kDownloading, "percent 50", "hide", kWaiting, "percent 70",
        "hide", "step launched [idle]", "close"}},
      {"check failed, with its reason",
       [](FlowBench& b) { b.check = UpdateCheck{false, false, {}, "curl 7", "The update server could not be reached."}; },
       {kChecking, "percent 25", "hide", "log Request is done. ErrCode: curl 7",
        "message Plandoru Control Panel | The check for a new version failed.\nPlease check if this program is "
        "blocked by a firewall.\nThe update server could not be reached. (error)",
        "step check failed [idle]"}},
      {"check failed without a reason",
       [](FlowBench& b) { b.check = UpdateCheck{false, false, {}, "curl 28", ""}; },
       {kChecking, "percent 25", "hide", "log Request is done. ErrCode: curl 28",
        "message Plandoru Control Panel | The check for a new version failed.\nPlease check if this program is "
        "blocked by a firewall. (error)",
        "step check failed [idle]"}},
      {"same version: no update",
       [](FlowBench& b) { b.check = VersionOnServer("1.5.5.0"); },
       {kChecking, "percent 25", "hide",
        "message Update | Installed version: 1.5.5.0\r\nVersion on update server: 1.5.5.0\r\nThere is no update "
        "available.",
        "step no update [idle]"}},
      {"offer declined",
       [](FlowBench& b) { b.screen.acceptOffer = false; },
       {kChecking, "percent 25", "hide", kOffered, kOffer, "step cancelled [idle]"}},
      {"download refused",
       [](FlowBench& b) { b.package = {false, false, "", "The signature of the update package is not valid."}; },
       {kChecking, "percent 25", "hide", kOffered, kOffer, kDownloading, "percent 50", "hide",
        "log Request is done. ErrCode: The signature of the update package is not valid.",
        "message Plandoru Control Panel | The download of the update failed.\nThe signature of the update package "
        "is not valid. (error)",
        "step download failed [idle]"}},
      {"download cancelled by the transfer",
       [](FlowBench& b) { b.package = {false, true, "", "cancelled"}; },
       {kChecking, "percent 25", "hide", kOffered, kOffer, kDownloading, "percent 50", "hide", "step cancelled [idle]"}},
      // Cancel before the package is in wins even over a good package.
      {"cancel pressed during the download",
       [](FlowBench& b) {
         // This check reports no progress. With the bench's own check the first percentage would
         // come during Checking and the cancel would hit the wrong phase; here it comes at 50
         // percent of the download. That is also why "percent 25" is absent from the expected
         // lines.
         b.setup.transfers.check = [](const UpdateSettings&, const std::string&, const std::atomic<bool>*,
                                      const FetchProgress&) { return VersionOnServer("1.5.6.0"); };
         b.screen.cancelOnProgress = true;
       },
       {kChecking, "hide", kOffered, kOffer, kDownloading, "percent 50", "hide", "step cancelled [idle]"}},
      {"hand-over cancelled",
       [](FlowBench& b) { b.handoverResult = HandoverResult::Cancelled; },
       {kChecking, "percent 25", "hide", kOffered, kOffer, kDownloading, "percent 50", "hide", kWaiting, "percent 70",
        "hide", "step cancelled [idle]"}},
      {"hand-over failed",
       [](FlowBench& b) { b.handoverResult = HandoverResult::Failed; },
       {kChecking, "percent 25", "hide", kOffered, kOffer, kDownloading, "percent 50", "hide", kWaiting, "percent 70",
        "hide", "message Update | The service did not stop. (error)", "step handover failed [idle]"}},
  };
  for (const Case& c : cases) {
    FlowBench bench;
    c.arrange(bench);
    // Compares the whole transcript, so an extra line, a missing one or a changed order fails the
    // case.
    EXPECT_EQ(bench.Run(), c.shown) << c.name;
    EXPECT_EQ(bench.finalPhase, UpdatePhase::Idle) << c.name;
  }
}

// A key file beside the program that others than root could change is this
// machine's own matter: its reason alone is shown (no word of a firewall),
// and nothing is fetched, whether it is found before the check or while the
// offer stood open.
TEST(UpdateFlow, RefusedKeyFileIsReportedAlone) {
  for (const bool whileOffered : {false, true}) {
    SCOPED_TRACE(whileOffered ? "while offered" : "before the check");
    FlowBench bench;
    const std::string keyFile = bench.dir.path() + kUpdateKeyFileName;
    // The link itself is the reason for the refusal, whatever it points to. ASSERT_EQ leaves only
    // this lambda when it fails, which is allowed because the lambda returns nothing.
    const auto refuseKey = [&] { ASSERT_EQ(symlink("/etc/hostname", keyFile.c_str()), 0); };
    // In the first pass the link exists before the flow starts. In the second it appears only
    // while the offer is open, so the check still finds no problem and the download does.
    if (whileOffered) bench.screen.onOffer = refuseKey;
    else refuseKey();
    // The real transfers meet the refused key before they fetch anything.
    int fetched = 0;
    // Goes to the real CheckForUpdate() only when the settings carry a key problem. Otherwise it
    // counts a fetch, so fetched tells how many transfers got past the key.
    bench.setup.transfers.check = [&](const UpdateSettings& settings, const std::string& installed,
                                      const std::atomic<bool>* cancel, const FetchProgress& progress) {
      if (!settings.keyProblem.empty()) return CheckForUpdate(settings, installed, cancel, progress);
      ++fetched;
      return VersionOnServer("1.5.6.0");
    };
    // Sees the new link only because the settings for the download are read afresh and not carried
    // over from the check.
    bench.setup.transfers.download = [&](const UpdateSettings& settings, const TUpdateInfo& info,
                                         const std::atomic<bool>*, const FetchProgress&) {
      if (!settings.keyProblem.empty()) return VerifyUpdatePackage(settings, info, "package");
      ++fetched;
      return bench.package;
    };
    const std::string problem =
        "The update key " + keyFile + " is a symbolic link; only a regular file owned by root is accepted.";
    // No progress line belongs to the transfer that meets the refused key: the reason is logged
    // and shown straight away.
    std::vector<std::string> shown{"log " + problem, "message Plandoru Control Panel | " + problem + " (error)",
                                   whileOffered ? "step download failed [idle]" : "step check failed [idle]"};
    // With the link made during the offer, the check has already gone through normally. It has no
    // percentage because the check above never calls progress.
    if (whileOffered) shown.insert(shown.begin(), {kChecking, "hide", kOffered, kOffer});
    EXPECT_EQ(bench.Run(), shown);
    // The 1 is the check that ran before the link existed; the download is never counted.
    EXPECT_EQ(fetched, whileOffered ? 1 : 0);
    EXPECT_TRUE(bench.handedOver.empty());
  }
}

TEST(UpdateFlow, HandsOverWhatTheDownloadChecked) {
  FlowBench bench;
  bench.screen.serviceState = kStateStopped;
  bench.Run();
  EXPECT_EQ(bench.installedAsked, PanelFileVersion());
  EXPECT_EQ(bench.downloadedVersion, "1.5.6.0");
  EXPECT_EQ(bench.handedOver, "installer");
  EXPECT_EQ(bench.stateAtHandover, kStateStopped);  // queried when the package is in
}

TEST(UpdateFlow, OneTransferAtATime) {
  FlowBench bench;
  // The same version brings the flow back to Idle right after the check, with no offer or download
  // in between.
  bench.check = VersionOnServer("1.5.5.0");
  UpdateFlow flow(bench.setup, bench.screen);
  bench.screen.flow = &flow;
  flow.Start();
  // The result may already be in the queue, but no task has run yet, so the phase is still
  // Checking and this call must not begin a second check.
  flow.Start();  // the check is still to be taken in
  bench.screen.RunWhileTransferring();
  EXPECT_EQ(bench.checks, 1);
  flow.Start();  // once it is done, a new check may begin
  bench.screen.RunWhileTransferring();
  EXPECT_EQ(bench.checks, 2);
}

// The check spins until its cancel flag is set, and no posted task is ever run, so only the flow's
// destructor can end it. The destructor must also wait for the transfer to finish, or sawCancel
// could still be false when it is read. If the flag were never set, the test would hang instead of
// failing.
TEST(UpdateFlow, LeavingCancelsTheTransferUnderWay) {
  FlowBench bench;
  std::atomic<bool> sawCancel{false};
  bench.setup.transfers.check = [&sawCancel](const UpdateSettings&, const std::string&,
                                             const std::atomic<bool>* cancel, const FetchProgress&) {
    while (!*cancel) std::this_thread::yield();
    sawCancel = true;
    return UpdateCheck{false, true, {}, "cancelled", ""};
  };
  {
    UpdateFlow flow(bench.setup, bench.screen);
    bench.screen.flow = &flow;
    flow.Start();
  }
  EXPECT_TRUE(sawCancel);
}

}  // namespace
