/*
 * Shows the state of the service and turns clicks into calls on the objects handed over in env_. A
 * timer drives the display: QueryServiceState stores ServiceState and QueryError, and RefreshState
 * turns them into text, picture and enabled commands. Database, settings and browser commands run
 * inside Guarded, which reports an exception as a message. For online updates the window is also
 * the screen of UpdateFlow, which calls back through the overrides at the end. The services
 * overview is fetched on a separate thread and returns as a queued call to the window.
 */
#include "panel/ui/main_window.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <filesystem>

#include "panel/logic/database_commands.h"
#include "panel/logic/default_accounts.h"
#include "panel/logic/panel_values.h"
#include "panel/ui/default_accounts_notice.h"
#include "panel/ui/plain_text_label.h"
#include "panel/ui/settings_dialog.h"
#include "panel/ui/update_windows.h"

namespace {

QPixmap StatePicture(const QColor& color) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color.darker(160), 1));
  painter.setBrush(color);
  // The pen is centred on the outline, so the circle covers 1.5 - 0.5 = 1 to 14.5 + 0.5 = 15 and
  // leaves one clear pixel on each side of the 16.
  painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  return picture;
}

// The link names the running executable itself, whatever the working directory or argv[0]. If it
// cannot be read, the result is an empty string.
std::string ProgramPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

TConfigMainF::TConfigMainF(PanelEnvironment environment, QWidget* parent)
    : QMainWindow(parent), env_(std::move(environment)) {
  // Comes first because RefreshState below writes to the widgets created here. From here on use
  // env_: the parameter has been moved from.
  BuildWindow();
  QueryError = 0;
  ServiceState = 0;
  ActiveBitmap = StatePicture(QColor(0x2e, 0xa0, 0x43));
  InactiveBitmap = StatePicture(QColor(0xd0, 0x30, 0x30));
  // Forces the picture on the first refresh. An inactive service equals the initial WasActive, so
  // without this flag StateImage would stay empty.
  FirstRefresh = true;
  WasActive = false;
  UpdateFlowSetup updates;
  updates.config = env_.config;
  updates.programDir = env_.programDir;
  updates.programPath = ProgramPath();
  updates.workRoot = env_.updateWorkRoot;
  updates.service = env_.service;
  updates.prompts = env_.prompts;
  updates.launch = env_.launch;
  // UpdateScreen is a private base, so only the class itself can hand the flow this view of the
  // window. The flow keeps calling it, which is why the destructor ends the flow first.
  updates_ = std::make_unique<UpdateFlow>(std::move(updates), static_cast<UpdateScreen&>(*this));
  notice_ = new TDefUsrForm(this);
  progress_ = new TProgressF(this);
  progress_->OnCancel = [this](TProgressF*) { CancelUpdateTransfer(); };
  // Fills the window at once instead of leaving it blank until the first timer tick.
  QueryServiceState();
  RefreshState();
  // A zero delay runs the step when the event loop starts, so a message it shows does not block
  // the constructor.
  QTimer::singleShot(0, this, &TConfigMainF::StartupStep);
}

// The flow goes first: it cancels a transfer under way and waits for it
// while the window is still whole. So does an overview question: its answer
// is posted to this window.
TConfigMainF::~TConfigMainF() {
  updates_.reset();
  if (overviewQuestion_.joinable()) overviewQuestion_.join();
}

void TConfigMainF::BuildWindow() {
  setWindowTitle("Merrow Plandoru - Control Panel");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  auto makeButton = [this](const char* name, const char* text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setMinimumHeight(32);
    return button;
  };
  BitBtn1 = makeButton("BitBtn1", "Settings");
  StartBtn = makeButton("StartBtn", "Start service");
  StopBtn = makeButton("StopBtn", "Stop service");
  OpenBrowserBtn = makeButton("OpenBrowserBtn", "Open in browser");
  StateImage = new QLabel(this);
  StateImage->setObjectName("StateImage");
  StateImage->setFixedSize(16, 16);
  StateLabel = NewPlainTextLabel(this);
  StateLabel->setObjectName("StateLabel");
  StateLabel->setWordWrap(true);
  StateLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* left = new QVBoxLayout;
  left->addWidget(BitBtn1);
  left->addWidget(StartBtn);
  left->addWidget(StopBtn);
  left->addWidget(OpenBrowserBtn);
  left->addStretch();
  auto* state = new QHBoxLayout;
  state->addWidget(StateImage, 0, Qt::AlignTop);
  state->addWidget(StateLabel, 1);
  auto* right = new QVBoxLayout;
  right->addLayout(state);
  right->addStretch();
  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(16);
  layout->addLayout(left, 0);
  layout->addLayout(right, 1);
  // The fixed central size determines the window size: the layout is activated at the end so that
  // sizeHint() already counts it together with the menu bar.
  central->setFixedSize(389, 297);
  setCentralWidget(central);

  QMenu* file = menuBar()->addMenu("File");
  connect(file->addAction("Exit"), &QAction::triggered, this, &QWidget::close);
  QMenu* tools = menuBar()->addMenu("Tools");
  InstallService = tools->addAction("Install Plandoru service");
  InstallService->setObjectName("InstallService");
  UninstallService = tools->addAction("Uninstall Plandoru service");
  UninstallService->setObjectName("UninstallService");
  QAction* overview = tools->addAction("Open services overview");
  tools->addSeparator();
  QAction* erase = tools->addAction("Erase database");
  QAction* restore = tools->addAction("Restore backup database");
  QMenu* help = menuBar()->addMenu("Help");
  QAction* manual = help->addAction("Open manual");
  QAction* update = help->addAction("Check for update (online)");
  QAction* about = help->addAction("Version information");

  connect(InstallService, &QAction::triggered, this, &TConfigMainF::InstallServiceClick);
  connect(UninstallService, &QAction::triggered, this, &TConfigMainF::UninstallServiceClick);
  connect(overview, &QAction::triggered, this, &TConfigMainF::OpenServicesOverviewClick);
  connect(erase, &QAction::triggered, this, &TConfigMainF::Startnewdatabase1Click);
  connect(restore, &QAction::triggered, this, &TConfigMainF::Restorebackupdatabase1Click);
  connect(manual, &QAction::triggered, this, &TConfigMainF::OpenManual1Click);
  connect(update, &QAction::triggered, this, &TConfigMainF::Checkforupdate1Click);
  connect(about, &QAction::triggered, this, &TConfigMainF::About1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TConfigMainF::BitBtn1Click);
  connect(StartBtn, &QPushButton::clicked, this, &TConfigMainF::StartBtnClick);
  connect(StopBtn, &QPushButton::clicked, this, &TConfigMainF::StopBtnClick);
  connect(OpenBrowserBtn, &QPushButton::clicked, this, &TConfigMainF::OpenBrowserBtnClick);
  auto* helpKey = new QShortcut(QKeySequence::HelpContents, this);
  connect(helpKey, &QShortcut::activated, this, [this] { OpenHelp(12); });

  Recheck = new QTimer(this);
  Recheck->setObjectName("Recheck");
  Recheck->setInterval(1000);
  connect(Recheck, &QTimer::timeout, this, &TConfigMainF::RecheckTimer);
  Recheck->start();
  layout->activate();
  setFixedSize(sizeHint());
}

// Exceptions must not travel through Qt's event loop, so slots whose work may throw wrap it here.
// Only types derived from std::exception are caught.
void TConfigMainF::Guarded(const std::function<void()>& command) {
  // A command that fails is reported and the program goes on.
  try {
    command();
  } catch (const std::exception& e) {
    ShowMessage(kAppTitle, e.what(), MessageIcon::Error);
  }
}

void TConfigMainF::ShowMessage(const std::string& caption, const std::string& text, MessageIcon icon) {
  env_.prompts->Message(caption, text, icon);
}

void TConfigMainF::QueryServiceState() {
  const ServiceQuery query = env_.service->Query();
  QueryError = query.queryError;
  // A failed query keeps the state last seen.
  if (query.queryError == kQueryOk) ServiceState = query.state;
}

void TConfigMainF::RefreshState() {
  // True only after Start was pressed and the log has changed since. With stamp A taken at the
  // press, it stays false while the log still gives A and turns true once it gives B.
  const bool startReported = startLogBefore_ && StampStartLog(env_.config->DataDir) != *startLogBefore_;
  const StatusView view = ComputeStatusView(QueryError, ServiceState, env_.config->DataDir, startReported);
  StartBtn->setEnabled(view.startEnabled);
  StopBtn->setEnabled(view.stopEnabled);
  InstallService->setEnabled(view.installEnabled);
  UninstallService->setEnabled(view.uninstallEnabled);
  // This runs every second, so picture, text and style are set only when they differ from what is
  // shown. WasActive must be updated after this comparison, or a change would go unnoticed.
  if (view.active != WasActive || FirstRefresh) {
    StateImage->setPixmap(view.active ? ActiveBitmap : InactiveBitmap);
    showsActive_ = view.active;
  }
  const QString text = QString::fromStdString(view.text);
  if (StateLabel->text() != text) StateLabel->setText(text);
  if (view.failedStart != showsFailedStart_) {
    StateLabel->setStyleSheet(view.failedStart ? "color: #c00000;" : "");
    showsFailedStart_ = view.failedStart;
  }
  WasActive = view.active;
  FirstRefresh = false;
}

void TConfigMainF::RecheckTimer() {
  QueryServiceState();
  RefreshState();
  // Picks up a failure that became known after Start or Stop had returned. The state is refreshed
  // first, so the window is up to date behind the message.
  switch (env_.service->TakeLateFailure()) {
    case kCommandStart: ShowMessage(kAppTitle, "Service start command failed", MessageIcon::None); break;
    case kCommandStop: ShowMessage(kAppTitle, "Service stop command failed", MessageIcon::Error); break;
    default: break;
  }
}

void TConfigMainF::StartBtnClick() {
  // Must be taken before Start(): a service that writes its log quickly would otherwise already be
  // in the stamp, and its report would be missed.
  startLogBefore_ = StampStartLog(env_.config->DataDir);
  if (!env_.service->Start()) {
    // No start is under way, so a later change of the log must not be taken for its report.
    startLogBefore_.reset();
    ShowMessage(kAppTitle, "Service start command failed", MessageIcon::None);
  }
}

void TConfigMainF::StopBtnClick() {
  // A stop ends the wait for a start report.
  startLogBefore_.reset();
  // Starts as the current state, so a Stop() that succeeds without setting it changes nothing;
  // after a failure the value is dropped.
  int newState = ServiceState;
  if (env_.service->Stop(newState)) ServiceState = newState;
  else ShowMessage(kAppTitle, "Service stop command failed", MessageIcon::Error);
}

void TConfigMainF::InstallServiceClick() {
  if (!env_.service->RunServiceProgram("/install")) ShowMessage(kAppTitle, "Install failed", MessageIcon::Error);
}

void TConfigMainF::UninstallServiceClick() {
  if (!env_.service->RunServiceProgram("/uninstall")) ShowMessage(kAppTitle, "Uninstall failed", MessageIcon::Error);
}

// systemctl can take seconds to answer, or hang until its time limit: the
// question runs on a thread of its own, as the status query does, and its
// answer fills the overview when it comes. The window takes events meanwhile.
void TConfigMainF::OpenServicesOverviewClick() {
  // Closing the overview deletes it, and the QPointer then turns null by itself; the next click
  // makes a new one.
  if (overview_ == nullptr) {
    overview_ = new TTextViewF(this, "Services overview", "");
    overview_->setAttribute(Qt::WA_DeleteOnClose);
  }
  overview_->show();
  overview_->raise();
  overview_->activateWindow();
  // Until the answer comes, every overview says it is waiting, also one made
  // anew after the first was closed while the question was still open.
  overview_->SetText("Asking the system for the state of the service...");
  // One question at a time; the open one answers into this overview too.
  if (overviewAsked_) return;
  overviewAsked_ = true;
  // Assigning to a std::thread that is still joinable would terminate the program, so a finished
  // one is joined first.
  if (overviewQuestion_.joinable()) overviewQuestion_.join();
  PanelServiceController* service = env_.service;
  overviewQuestion_ = std::thread([this, service] {
    std::string text;
    // An exception leaving the thread function would end the program; its text is shown as the
    // answer instead.
    try {
      text = service->Overview();
    } catch (const std::exception& e) {
      text = e.what();
    }
    // Widgets may be touched only on the GUI thread, so the text is copied into a call queued
    // there.
    QMetaObject::invokeMethod(this, [this, text] { OverviewAnswered(text); }, Qt::QueuedConnection);
  });
}

void TConfigMainF::OverviewAnswered(const std::string& text) {
  overviewAsked_ = false;
  // The thread has nothing left to do once it has posted the answer, so this join hardly waits.
  if (overviewQuestion_.joinable()) overviewQuestion_.join();
  // The overview may have been closed while the question was open; the answer is then dropped.
  if (overview_ != nullptr) overview_->SetText(QString::fromStdString(text));
}

void TConfigMainF::BitBtn1Click() {
  Guarded([this] {
    TConfigF dialog(this, *env_.prompts);
    dialog.OpenHelp = [this](int context) { OpenHelp(context); };
    // Copied before the dialog gets the live config by pointer, so that SavePanelSettings can
    // compare the edited values with the earlier ones.
    const QuillbookConfig asLoaded = *env_.config;
    dialog.Fill(env_.config);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!SavePanelSettings(*env_.config, asLoaded)) {
      ShowMessage(kAppTitle, "The settings could not be saved to " + env_.config->IniPath + ".", MessageIcon::Error);
    }
  });
}

void TConfigMainF::OpenBrowserBtnClick() {
  Guarded([this] {
    // The notice does not block, so the browser opens right away beside it.
    ShowDefaultAccountsNotice(*notice_, env_.config->DataDir);
    const std::string url = WebInterfaceUrl(*env_.config);
    if (!env_.urls->Open(url)) {
      ShowMessage(kAppTitle, "No browser could be opened for you. Open this address in your browser:\n" + url,
                  MessageIcon::Information);
    }
  });
}

void TConfigMainF::Startnewdatabase1Click() {
  // ServiceState is the value last seen, normally at most about a second old, not a fresh query.
  Guarded([this] { EraseDatabaseCommand(env_.config->DataDir, ServiceState, *env_.prompts); });
}

void TConfigMainF::Restorebackupdatabase1Click() {
  Guarded([this] { RestoreDatabaseCommand(env_.config->DataDir, ServiceState, *env_.prompts); });
}

std::string TConfigMainF::ManualPage() const {
  const std::string page = env_.programDir + "../manual/index.html";
  std::error_code ec;
  // Resolves ".." and links even if the page does not exist: "/opt/x/bin/" gives
  // "/opt/x/manual/index.html" when no links are involved. On an error the unresolved path is
  // used.
  const std::string canonical = std::filesystem::weakly_canonical(page, ec).string();
  return ec ? page : canonical;
}

std::string TConfigMainF::ManualUrl(int helpContext) const {
  const char* anchor = helpContext == 12 ? "#main-window" : helpContext == 13 ? "#settings" : "";
  return "file://" + ManualPage() + anchor;
}

void TConfigMainF::OpenHelp(int helpContext) {
  const std::string page = ManualPage();
  // Checked before the browser is started, so a missing or unreadable manual is reported here with
  // its path.
  if (access(page.c_str(), R_OK) != 0) {
    ShowMessage(kAppTitle, "The manual is not installed: " + page, MessageIcon::Error);
    return;
  }
  if (!env_.urls->Open(ManualUrl(helpContext))) {
    ShowMessage(kAppTitle, "No browser could be opened for you. The manual is here:\n" + page,
                MessageIcon::Information);
  }
}

void TConfigMainF::OpenManual1Click() {
  Guarded([this] { OpenHelp(11); });
}

void TConfigMainF::About1Click() { ShowMessage(kAppTitle, VersionInformationText(), MessageIcon::Information); }

void TConfigMainF::StartupStep() {
  Guarded([this] {
    // Goes through the button's handler so that the log is stamped and a failed start is reported
    // as after a click.
    if (TakeStoppedForUpdateMark(env_.config->IniPath)) StartBtnClick();
  });
}

// ---- online update: the flow decides, the window shows ----

void TConfigMainF::Checkforupdate1Click() { updates_->Start(); }

void TConfigMainF::CancelUpdateTransfer() { updates_->Cancel(); }

void TConfigMainF::ShowProgress(const std::string& caption, const std::string& description) {
  progress_->ShowStep(QString::fromStdString(caption), QString::fromStdString(description));
}

void TConfigMainF::SetProgress(int percent) { progress_->SetPosition(percent); }

void TConfigMainF::HideProgress() { progress_->hide(); }

bool TConfigMainF::OfferUpdate(const std::string& headline, const std::string& description) {
  TUpdateF offer(this);
  offer.UpdateL->setText(QString::fromStdString(headline));
  offer.Memo1->setPlainText(QString::fromStdString(description));
  // Blocks until answered; closing the window or pressing Escape counts as a refusal.
  return offer.exec() == QDialog::Accepted;
}

void TConfigMainF::StepDone(const std::string& step) { emit UpdateStepDone(QString::fromStdString(step)); }

// The text is passed as an argument, not as the format, so a "%" in it is printed as it stands.
void TConfigMainF::Log(const std::string& text) { qDebug("%s", text.c_str()); }

void TConfigMainF::Post(std::function<void()> task) {
  // Queued with the window as context: a task still waiting when the window
  // goes is dropped.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Pauses the caller but not the window: the nested loop keeps handling timers, clicks and posted
// tasks. State may therefore have changed when this returns.
void TConfigMainF::Wait(std::chrono::milliseconds pause) {
  QEventLoop loop;
  QTimer::singleShot(pause, &loop, &QEventLoop::quit);
  loop.exec();
}

// Asks at once instead of waiting for the timer. If the query fails, the state last seen is
// returned and QueryError tells of the failure.
int TConfigMainF::ServiceStateNow() {
  QueryServiceState();
  return ServiceState;
}

void TConfigMainF::Close() { close(); }
