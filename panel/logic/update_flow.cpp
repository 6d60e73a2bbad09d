/*
 * Runs an online update as a chain of handlers on the window's thread. Start launches the check,
 * whose result is posted to VersionFileReceived; that makes the offer and launches the download,
 * whose result is posted to PackageReceived, and that calls HandOver. Both handlers first join the
 * finished thread, so transfer_ is free for the next transfer. The transfer thread works on copies
 * and learns of a cancel through the atomic transferCancel_.
 */
#include "panel/logic/update_flow.h"

#include "panel/logic/panel_values.h"

const char* UpdatePhaseName(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle: return "idle";
    case UpdatePhase::Checking: return "checking";
    case UpdatePhase::Offering: return "offering";
    case UpdatePhase::Downloading: return "downloading";
    case UpdatePhase::HandingOver: return "handing over";
  }
  return "?";
}

UpdateFlow::UpdateFlow(UpdateFlowSetup setup, UpdateScreen& screen)
    : setup_(std::move(setup)), screen_(screen), installedVersion_(PanelFileVersion()) {}

UpdateFlow::~UpdateFlow() {
  // The flag goes up before the join, which would otherwise last until the transfer ended by
  // itself. A std::thread destroyed while still joinable would terminate the program.
  transferCancel_ = true;
  JoinTransfer();
}

void UpdateFlow::JoinTransfer() {
  // A thread stays joinable after its function has returned, until it is joined, and assigning a
  // new thread to a joinable one terminates the program.
  if (transfer_.joinable()) transfer_.join();
}

FetchProgress UpdateFlow::ProgressReport() {
  // The returned function is called on the transfer thread, so it only posts the percentage. A
  // total of 0 or less gives no report, which also keeps the division valid; 512 of 2048 bytes
  // give 25.
  return [this](int64_t got, int64_t total) {
    if (total > 0) screen_.Post([this, got, total] { screen_.SetProgress(int(got * 100 / total)); });
  };
}

void UpdateFlow::Cancel() {
  // Two flags for two readers: the transfer is given the atomic one, while PackageReceived and the
  // hand-over's cancelled callback read the plain one on the window's thread.
  transferCancel_ = true;
  cancelled_ = true;
}

void UpdateFlow::Start() {
  if (phase_ != UpdatePhase::Idle && transfer_.joinable()) return;  // one transfer at a time
  JoinTransfer();
  installedVersion_ = PanelFileVersion();
  const UpdateSettings settings = ReadUpdateSettings(setup_.config->IniPath, setup_.programDir);
  if (KeyRefused(settings, "check failed")) return;
  phase_ = UpdatePhase::Checking;
  cancelled_ = false;
  transferCancel_ = false;
  screen_.ShowProgress("Update", "Checking for new version...");
  const std::string installed = installedVersion_;
  transfer_ = std::thread([this, settings, installed] {
    const UpdateCheck check = setup_.transfers.check(settings, installed, &transferCancel_, ProgressReport());
    screen_.Post([this, check] { VersionFileReceived(check); });
  });
}

// A key file beside the program that others than root could have changed is
// a matter of this machine alone: its reason is all the administrator needs,
// and nothing is fetched.
bool UpdateFlow::KeyRefused(const UpdateSettings& settings, const std::string& step) {
  if (settings.keyProblem.empty()) return false;
  screen_.Log(settings.keyProblem);
  setup_.prompts->Message(kAppTitle, settings.keyProblem, MessageIcon::Error);
  // Idle is set before StepDone, so a screen that asks Phase() during that call already sees the
  // flow at rest.
  phase_ = UpdatePhase::Idle;
  screen_.StepDone(step);
  return true;
}

void UpdateFlow::VersionFileReceived(const UpdateCheck& check) {
  JoinTransfer();
  screen_.HideProgress();
  if (!check.ok) {
    screen_.Log("Request is done. ErrCode: " + check.error);
    std::string text = "The check for a new version failed.\nPlease check if this program is blocked by a firewall.";
    if (!check.reason.empty()) text += "\n" + check.reason;
    setup_.prompts->Message(kAppTitle, text, MessageIcon::Error);
    phase_ = UpdatePhase::Idle;
    screen_.StepDone("check failed");
    return;
  }
  const TUpdateInfo info = check.info;
  // An equal or older server version ends here, and so does a version file that names no version.
  if (!info.IsNewer()) {
    setup_.prompts->Message("Update",
                            "Installed version: " + info.InstalledVersion + "\r\nVersion on update server: " +
                                info.ServerVersion + "\r\nThere is no update available.",
                            MessageIcon::Information);
    phase_ = UpdatePhase::Idle;
    screen_.StepDone("no update");
    return;
  }
  phase_ = UpdatePhase::Offering;
  screen_.StepDone("offer");
  if (!screen_.OfferUpdate("There is an update available from " + info.InstalledVersion + " to " + info.ServerVersion,
                           info.Description)) {
    phase_ = UpdatePhase::Idle;
    screen_.StepDone("cancelled");
    return;
  }
  // The key file may have changed while the offer stood open.
  const UpdateSettings settings = ReadUpdateSettings(setup_.config->IniPath, setup_.programDir);
  if (KeyRefused(settings, "download failed")) return;
  phase_ = UpdatePhase::Downloading;
  // Left standing, a cancel from the check would count against this download.
  transferCancel_ = false;
  cancelled_ = false;
  screen_.ShowProgress("Download", "Downloading new version...");
  transfer_ = std::thread([this, settings, info] {
    const VerifiedInstaller package = setup_.transfers.download(settings, info, &transferCancel_, ProgressReport());
    screen_.Post([this, package] { PackageReceived(package); });
  });
}

void UpdateFlow::PackageReceived(const VerifiedInstaller& package) {
  JoinTransfer();
  screen_.HideProgress();
  phase_ = UpdatePhase::Idle;
  // cancelled_ also catches a Cancel that came after the transfer had finished but before this
  // task ran, when the package itself reports success.
  if (cancelled_ || package.cancelled) {
    screen_.StepDone("cancelled");
    return;
  }
  if (!package.ok) {
    screen_.Log("Request is done. ErrCode: " + package.error);
    setup_.prompts->Message(kAppTitle, "The download of the update failed.\n" + package.error, MessageIcon::Error);
    screen_.StepDone("download failed");
    return;
  }
  HandOver(package.installer);
}

void UpdateFlow::HandOver(const std::string& installer) {
  // While the hand-over waits for the service, the window takes events
  // again: a new check may start meanwhile, and its phase is left alone.
  phase_ = UpdatePhase::HandingOver;
  screen_.ShowProgress("Waiting for service to stop.", "Waiting for the service to stop...");
  UpdateHandover handover;
  handover.service = setup_.service;
  handover.serviceState = screen_.ServiceStateNow();
  handover.iniPath = setup_.config->IniPath;
  handover.programDir = setup_.programDir;
  handover.programPath = setup_.programPath;
  handover.workRoot = setup_.workRoot;
  // Events handled during this wait are what lets Cancel set cancelled_ while HandOver is still
  // running.
  handover.wait = [this](std::chrono::milliseconds pause) { screen_.Wait(pause); };
  handover.cancelled = [this] { return cancelled_; };
  handover.progress = [this](int percent) { screen_.SetProgress(percent); };
  handover.launch = setup_.launch;
  const HandoverOutcome outcome = setup_.transfers.handOver(installer, handover);
  if (phase_ == UpdatePhase::HandingOver) phase_ = UpdatePhase::Idle;
  screen_.HideProgress();
  switch (outcome.result) {
    case HandoverResult::Launched:
      screen_.StepDone("launched");
      // The panel closes only after a launch; after a cancel or a failure it stays open.
      screen_.Close();
      break;
    case HandoverResult::Cancelled:
      screen_.StepDone("cancelled");
      break;
    case HandoverResult::Failed:
      setup_.prompts->Message("Update", outcome.message, MessageIcon::Error);
      screen_.StepDone("handover failed");
      break;
  }
}
