#pragma once
// "Check for update (online)" from the command to the updater: the check of
// the version file, the offer, the download with the package checks, and the
// hand-over. The window only shows what the flow asks for and passes on the
// administrator's answers; the transfers run on a thread of their own and
// report back through the window's event queue, so every step of the flow
// itself runs on the window's thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/quillbook_config.h"
#include "panel/logic/panel_prompts.h"
#include "panel/logic/service_controller.h"
#include "panel/logic/update_handover.h"
#include "panel/logic/update_package.h"

enum class UpdatePhase {
  Idle,
  Checking,     // the version file is on its way
  Offering,     // the administrator decides on the newer version
  Downloading,  // the package is on its way and is checked when it is in
  HandingOver,  // the service is stopped and the installer goes to the updater
};

const char* UpdatePhaseName(UpdatePhase phase);

// What the flow needs of the window.
class UpdateScreen {
 public:
  virtual ~UpdateScreen() = default;
  // The progress window (with Cancel) at 0 %, with its caption and text.
  virtual void ShowProgress(const std::string& caption, const std::string& description) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void HideProgress() = 0;
  // The offer of a newer version; true when the administrator chose Install.
  virtual bool OfferUpdate(const std::string& headline, const std::string& description) = 0;
  // The flow has finished with a step: "offer", "no update", "check failed",
  // "download failed", "launched", "handover failed", "cancelled".
  virtual void StepDone(const std::string& step) = 0;
  // A line for the debug log.
  virtual void Log(const std::string& text) = 0;
  // Runs the task later on the window's thread; never once the window is gone.
  virtual void Post(std::function<void()> task) = 0;
  // Waits while the window stays alive.
  virtual void Wait(std::chrono::milliseconds pause) = 0;
  // The service's state, queried now.
  virtual int ServiceStateNow() = 0;
  // The updater runs: the panel goes away.
  virtual void Close() = 0;
};

// The transfers and the hand-over; the real ones unless a test says otherwise.
struct UpdateTransfers {
  std::function<UpdateCheck(const UpdateSettings&, const std::string&, const std::atomic<bool>*,
                            const FetchProgress&)>
      check = CheckForUpdate;
  std::function<VerifiedInstaller(const UpdateSettings&, const TUpdateInfo&, const std::atomic<bool>*,
                                  const FetchProgress&)>
      download = DownloadUpdate;
  std::function<HandoverOutcome(const std::string&, UpdateHandover&)> handOver = HandOverUpdate;
};

struct UpdateFlowSetup {
  const QuillbookConfig* config = nullptr;  // config.ini, read at every check
  std::string programDir;                   // ends with "/"
  std::string programPath;                  // the running panel
  std::string workRoot = "/tmp";            // where the installer's folder is made
  PanelServiceController* service = nullptr;
  PanelPrompts* prompts = nullptr;
  // Starts the updater without waiting; false when it could not be started.
  std::function<bool(const std::vector<std::string>&)> launch;
  UpdateTransfers transfers;
};

class UpdateFlow {
 public:
  UpdateFlow(UpdateFlowSetup setup, UpdateScreen& screen);
  // Cancels a transfer under way and waits for its thread.
  ~UpdateFlow();
  UpdateFlow(const UpdateFlow&) = delete;
  UpdateFlow& operator=(const UpdateFlow&) = delete;

  // The menu command: starts the check, unless a transfer is under way (one
  // at a time).
  void Start();
  // Cancel in the progress window.
  void Cancel();

  UpdatePhase Phase() const { return phase_; }
  bool Cancelled() const { return cancelled_; }
  // The version compared with the server's, as of the last check.
  const std::string& InstalledVersion() const { return installedVersion_; }

 private:
  bool KeyRefused(const UpdateSettings& settings, const std::string& step);
  void VersionFileReceived(const UpdateCheck& check);
  void PackageReceived(const VerifiedInstaller& package);
  void HandOver(const std::string& installer);
  void JoinTransfer();
  FetchProgress ProgressReport();

  UpdateFlowSetup setup_;
  UpdateScreen& screen_;
  UpdatePhase phase_ = UpdatePhase::Idle;
  bool cancelled_ = false;
  std::string installedVersion_;
  std::thread transfer_;
  std::atomic<bool> transferCancel_{false};
};
