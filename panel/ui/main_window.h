#pragma once
// The control panel's main window: the service's state once a second, the
// commands around it (start, stop, install, uninstall, services overview,
// settings, database erase and restore, update, manual, version, browser).
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/quillbook_config.h"
#include "panel/logic/panel_prompts.h"
#include "panel/logic/service_controller.h"
#include "panel/logic/update_flow.h"
#include "panel/ui/url_opener.h"

class TDefUsrForm;
class TProgressF;
class TTextViewF;

// What the window works with; the program passes the real ones, the tests
// fakes. None is owned by the window.
struct PanelEnvironment {
  std::string programDir;  // ends with "/"
  QuillbookConfig* config = nullptr;
  PanelServiceController* service = nullptr;
  PanelPrompts* prompts = nullptr;
  UrlOpener* urls = nullptr;
  // Starts the updater without waiting; false when it could not be started.
  std::function<bool(const std::vector<std::string>&)> launch;
  std::string updateWorkRoot = "/tmp";
};

class TConfigMainF : public QMainWindow, private UpdateScreen {
  Q_OBJECT

 public:
  explicit TConfigMainF(PanelEnvironment environment, QWidget* parent = nullptr);
  ~TConfigMainF() override;

  int ServiceState = 0;
  int QueryError = 0;
  bool WasActive = false;
  bool FirstRefresh = true;

  QString StateText() const { return StateLabel->text(); }
  // The state text is the reason a start failed (shown in red).
  bool ShowsFailedStart() const { return showsFailedStart_; }
  bool ShowsActivePicture() const { return showsActive_; }
  TDefUsrForm* DefaultAccountsNotice() const { return notice_; }
  TProgressF* ProgressWindow() const { return progress_; }
  const UpdateFlow& Updates() const { return *updates_; }

  // The page of the installed manual for a help context (11 manual, 12 main
  // window, 13 settings).
  std::string ManualUrl(int helpContext) const;
  std::string ManualPage() const;

 public slots:
  void QueryServiceState();
  void RefreshState();
  void RecheckTimer();
  void StartBtnClick();
  void StopBtnClick();
  void InstallServiceClick();
  void UninstallServiceClick();
  void OpenServicesOverviewClick();
  void BitBtn1Click();
  void OpenBrowserBtnClick();
  void Startnewdatabase1Click();
  void Restorebackupdatabase1Click();
  void OpenManual1Click();
  void About1Click();
  void Checkforupdate1Click();
  void CancelUpdateTransfer();
  // Once after the constructor, from the event loop: restarts a service that
  // an update stopped.
  void StartupStep();

 signals:
  // The update steps, reported once the window has finished with them (for
  // tests and the log): "offer", "no update", "check failed",
  // "download failed", "launched", "handover failed", "cancelled".
  void UpdateStepDone(const QString& step);

 private:
  void BuildWindow();
  void Guarded(const std::function<void()>& command);
  void ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon);
  void OpenHelp(int helpContext);
  void OverviewAnswered(const std::string& text);

  // What the update flow shows.
  void ShowProgress(const std::string& caption, const std::string& description) override;
  void SetProgress(int percent) override;
  void HideProgress() override;
  bool OfferUpdate(const std::string& headline, const std::string& description) override;
  void StepDone(const std::string& step) override;
  void Log(const std::string& text) override;
  void Post(std::function<void()> task) override;
  void Wait(std::chrono::milliseconds pause) override;
  int ServiceStateNow() override;
  void Close() override;

  PanelEnvironment env_;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* StartBtn = nullptr;
  QPushButton* StopBtn = nullptr;
  QPushButton* OpenBrowserBtn = nullptr;
  QLabel* StateImage = nullptr;
  QLabel* StateLabel = nullptr;
  QAction* InstallService = nullptr;
  QAction* UninstallService = nullptr;
  QTimer* Recheck = nullptr;
  QPixmap ActiveBitmap;
  QPixmap InactiveBitmap;
  bool showsActive_ = false;
  bool showsFailedStart_ = false;
  // "startlog.txt" as it was when Start was pressed: its replacement is that
  // start's report.
  std::optional<StartLogStamp> startLogBefore_;
  TDefUsrForm* notice_ = nullptr;
  TProgressF* progress_ = nullptr;
  std::unique_ptr<UpdateFlow> updates_;
  QPointer<TTextViewF> overview_;
  // The question for the services overview while it runs.
  std::thread overviewQuestion_;
  bool overviewAsked_ = false;
};
