// The control panel's windows on the offscreen platform against a fake
// service: the state display, the commands, the browser with the default
// accounts notice, the settings dialog with a made certificate, and a
// screenshot of the main window.
#include <sys/stat.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextDocument>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <future>
#include <utility>

#include "common/ini_file.h"
#include "common/salted_encryption.h"
#include "panel/logic/panel_values.h"
#include "panel/logic/certificate_maker.h"
#include "panel/logic/default_accounts.h"
#include "panel/ui/default_accounts_notice.h"
#include "panel/ui/desktop_prompts.h"
#include "panel/ui/certificate_form.h"
#include "panel/ui/password_dialog.h"
#include "panel/ui/settings_dialog.h"
#include "panel/ui/update_windows.h"
#include "tests/panel_ui/panel_ui_support.h"

namespace {

// Looks up a widget or object by its object name anywhere below the parent. A missing name ends
// the test program through qFatal, so callers can use the result without a null check.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// Stops the window's own timer so that the state changes only when a test calls RecheckTimer().
// Left running, it could tick in any wait that runs the event loop and query the fake at a moment
// the test did not choose.
void StopPolling(TConfigMainF& window) { Child<QTimer>(&window, "Recheck")->stop(); }

// Unlike Child, this gives null for an unknown name, and the callers use the result directly.
QAction* Action(TConfigMainF& window, const char* name) { return window.findChild<QAction*>(name); }

// The text must match exactly, including any "&" that marks a shortcut letter. No return is needed
// after the loop because qFatal does not come back.
QAction* MenuItem(TConfigMainF& window, const QString& text) {
  for (QAction* action : window.findChildren<QAction*>()) {
    if (action->text() == text) return action;
  }
  qFatal("no menu item %s", qPrintable(text));
}

// Whether the label shows its text as it is, not read as markup.
bool ShowsAsItIs(const QLabel* label) {
  // With AutoText, Qt decides from the current text, so the answer holds for that text alone:
  // "<b>Bold</b>" in an AutoText label gives false, "Plandoru is active" gives true. Labels set to
  // rich text or Markdown give false whatever they hold.
  return label->textFormat() == Qt::PlainText ||
         (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// Gives the permission bits in octal, so a file with mode 0600 gives "600". A failed stat gives
// "missing", which then shows up in the message of a failed comparison. The mask leaves at most
// three digits, which fit the buffer.
std::string FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof(text), "%o", st.st_mode & 0777);
  return text;
}

}  // namespace

// QTest runs each private slot as a test of its own. Most tests build a PanelFixture, set what the
// fake service answers, make the window, stop its timer and then step it by hand, reading results
// from the widgets, the recorded prompts and the files in the private folder. The window gets
// pointers into the fixture, so the fixture must be declared first: locals are destroyed in
// reverse order, and the window then goes before what it points to.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void stateFollowsTheServiceTickByTick() {
    PanelFixture fixture;
    fixture.service.next = {kQueryOk, kStateUnknown};
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    // Each step gives the service's answer and what the window must show for it. The pending
    // states count with the state being left: start pending still reads as inactive, stop pending
    // as active. Neither button is enabled in them, so no second command can be given midway.
    struct Step {
      ServiceQuery query;
      const char* text;
      bool green, start, stop;
    } steps[] = {
        {{kQueryOk, kStateStartPending}, "Plandoru service is inactive", false, false, false},
        {{kQueryOk, kStateRunning}, "Plandoru is active", true, false, true},
        {{kQueryOk, kStateStopPending}, "Plandoru is active", true, false, false},
        {{kQueryOk, kStateStopped}, "Plandoru service is inactive", false, true, false},
        {{kQueryNotInstalled, kStateUnknown},
         "Plandoru service seems not installed. To start the service, the service must be installed first.", false,
         false, false},
    };
    for (const Step& step : steps) {
      fixture.service.next = step.query;
      window->RecheckTimer();
      QCOMPARE(window->StateText(), QString(step.text));
      QCOMPARE(window->ShowsActivePicture(), step.green);
      QCOMPARE(Child<QPushButton>(window.get(), "StartBtn")->isEnabled(), step.start);
      QCOMPARE(Child<QPushButton>(window.get(), "StopBtn")->isEnabled(), step.stop);
    }
    // This relies on the last step being the "not installed" one: installing is offered there and
    // uninstalling is not.
    QVERIFY(Action(*window, "InstallService")->isEnabled());
    QVERIFY(!Action(*window, "UninstallService")->isEnabled());
  }

  void failedStartReportShowsItsMessageInRed() {
    PanelFixture fixture;
    // The answer must be set before MakeWindow(), because the window takes its first state while
    // it is being built: the active picture is checked below without any tick before it.
    fixture.service.next = {kQueryOk, kStateRunning};
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    QVERIFY(window->ShowsActivePicture());
    // The report is written only after the window has shown the service as running, so the change
    // below comes from the tick that reads it.
    IniWriteStrings8("StartUp", {{"ErrorMsg", "Cannot listen on port 80"}, {"OK", "0"}},
                     fixture.DataDir() + "startlog.txt");
    window->RecheckTimer();
    QCOMPARE(window->StateText(), QString("Cannot listen on port 80"));
    QVERIFY(!window->ShowsActivePicture());
    // The report replaces the text and the picture but not the service state: the service still
    // runs, so it can be stopped.
    QVERIFY(Child<QPushButton>(window.get(), "StopBtn")->isEnabled());
  }

  // The service ends at once when its start fails: the report of the start
  // that was asked for is shown in red although nothing runs, Start is back,
  // and the database commands do not ask for a stop.
  void failedStartIsShownAfterTheServiceEnded() {
    PanelFixture fixture;
    // This report is there before the window exists. It says that a start failed, but no start was
    // asked for in this window, so it must not be shown.
    IniWriteStrings8("StartUp", {{"ErrorMsg", "an earlier start"}, {"OK", "0"}}, fixture.DataDir() + "startlog.txt");
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    QCOMPARE(window->StateText(), QString("Plandoru service is inactive"));  // not this panel's start
    // The click has to come before the new report is written, since a report counts here only
    // after this window has asked for a start.
    QTest::mouseClick(Child<QPushButton>(window.get(), "StartBtn"), Qt::LeftButton);
    // The start reports and ends.
    IniWriteStrings8("StartUp", {{"ErrorMsg", "Cannot listen on port 9980 (port in use or not permitted)"}, {"OK", "0"}},
                     fixture.DataDir() + "startlog.txt");
    fixture.service.next = {kQueryOk, kStateStopped};
    window->RecheckTimer();
    QCOMPARE(window->StateText(), QString("Cannot listen on port 9980 (port in use or not permitted)"));
    QVERIFY(window->ShowsFailedStart());
    QVERIFY(!window->ShowsActivePicture());
    QVERIFY(Child<QPushButton>(window.get(), "StartBtn")->isEnabled());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage shot = window->grab().toImage();
    if (const char* folder = std::getenv("PLANDORU_SCREENSHOT_DIR")) {
      shot.save(QString(folder) + "/panel_failed_start.png");
    }
    // The reason is written in red.
    auto* label = Child<QLabel>(window.get(), "StateLabel");
    // The label's rectangle is moved into window coordinates, because the picture was taken of the
    // whole window. These match the picture's pixels at a device pixel ratio of 1.
    const QRect area(label->mapTo(window.get(), QPoint(0, 0)), label->size());
    int red = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence "<=" in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor pixel = shot.pixelColor(x, y);
        // The comparison adds 1 or 0. A pixel of (200, 0, 0) counts, while black fails on red and
        // white fails on green and blue. The limits leave room for the blended edges of the
        // letters.
        red += pixel.red() > 140 && pixel.green() < 90 && pixel.blue() < 90;
      }
    }
    QVERIFY2(red > 50, qPrintable(QString("red pixels: %1").arg(red)));
    // The length is given because the header of an SQLite file ends in a zero byte: 15 characters
    // and the zero make 16. Without it, the string would stop before the zero.
    WriteFileBytes(fixture.DataDir() + "quillbook.db", std::string("SQLite format 3\0", 16));
    window->Startnewdatabase1Click();  // answered with No
    QCOMPARE(fixture.prompts.questions.size(), size_t(1));
    // One question and no message means that the command went straight to its confirmation. The
    // failed start left the service stopped, so there is nothing to ask the user to stop first.
    QVERIFY2(fixture.prompts.messages.empty(), fixture.prompts.LastText().c_str());

    // The next start that succeeds shows the service in black again.
    QTest::mouseClick(Child<QPushButton>(window.get(), "StartBtn"), Qt::LeftButton);
    // Here service.next is not set by the test, although it was last set to stopped. The running
    // state expected below has to come from the click on Start.
    IniWriteStrings8("StartUp", {{"ErrorMsg", ""}, {"OK", "1"}}, fixture.DataDir() + "startlog.txt");
    window->RecheckTimer();
    QCOMPARE(window->StateText(), QString("Plandoru is active"));
    QVERIFY(!window->ShowsFailedStart());
  }

  // One malformed key in a working HTTPS config.ini: the certificate and its
  // password survive the settings dialog that repairs the port.
  void malformedPortIsRepairedWithoutLosingTheCertificate() {
    PanelFixture fixture;
    CertificateRequest request;
    request.commonName = "panel.example";
    std::string error;
    // The certificate is made and written first, with the same password that goes into config.ini
    // below, so that the dialog finds a file it can open.
    QVERIFY(WriteCertificateFiles(MakeServerCertificate(request, "p12 pw", std::time(nullptr)), fixture.DataDir(),
                                  error));
    const std::string ini = fixture.DataDir() + "config.ini";
    // Only WebPort is malformed. The other keys are valid, and the password is stored encrypted,
    // as the panel expects to read it.
    QVERIFY(IniWriteStrings("Main", {{"DataDir", fixture.DataDir()}, {"WebPort", "99x9"},
                                     {"PfxFile", fixture.DataDir() + "server.p12"}, {"HTTPS", "1"},
                                     {"CertPW", SaltAndEncrypt("p12 pw")}},
                            ini));
    // Loading reports the bad key by its value and name but still fills the rest of the
    // configuration. The window below is built on that same object, so the certificate settings
    // must have survived the error.
    const std::string problem = LoadPanelSettings(fixture.config, fixture.DataDir());
    QVERIFY2(problem.find("'99x9' is not a valid integer value (setting WebPort in ") != std::string::npos,
             problem.c_str());
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    // The action must be set up before the dialog is opened, because the call that opens it does
    // not return until the dialog closes. A timer looks for a modal window every 20 ms and runs
    // the action inside the dialog's own event loop.
    OnNextModal([](QWidget* modal) {
      auto* dialog = qobject_cast<TConfigF*>(modal);
      QVERIFY(dialog != nullptr);
      QVERIFY(dialog->HttpsInterface->isChecked());
      dialog->WebPortEdit->setText("9443");
      QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
    });
    window->BitBtn1Click();
    QVERIFY2(fixture.prompts.messages.empty(), fixture.prompts.LastText().c_str());
    QCOMPARE(IniReadString("Main", "WebPort", "", ini), std::string("9443"));
    QCOMPARE(IniReadString("Main", "HTTPS", "", ini), std::string("1"));
    QCOMPARE(IniReadString("Main", "PfxFile", "", ini), fixture.DataDir() + "server.p12");
    // The file is read back into a fresh configuration. This shows that it now loads without a
    // complaint and that the stored password still decrypts to the original one.
    QuillbookConfig saved;
    QCOMPARE(LoadPanelSettings(saved, fixture.DataDir()), std::string());
    QCOMPARE(saved.CertPW, std::string("p12 pw"));
  }

  void failedQueryKeepsTheLastStateForTheDatabaseCommands() {
    PanelFixture fixture;
    fixture.service.next = {kQueryOk, kStateRunning};
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    // The failed query carries an unknown state. The window must not take that over: ServiceState
    // stays at running, while the text reports the failure and both buttons are disabled.
    fixture.service.next = {kQueryFailed, kStateUnknown};
    window->RecheckTimer();
    QCOMPARE(window->ServiceState, int(kStateRunning));
    QCOMPARE(window->StateText(), QString("Cannot query the service."));
    QVERIFY(!Action(*window, "InstallService")->isEnabled());
    QVERIFY(Action(*window, "UninstallService")->isEnabled());
    QVERIFY(!Child<QPushButton>(window.get(), "StartBtn")->isEnabled());
    QVERIFY(!Child<QPushButton>(window.get(), "StopBtn")->isEnabled());
    WriteFileBytes(fixture.DataDir() + "quillbook.db", std::string("SQLite format 3\0", 16));
    // The confirmation would be answered with Yes, so only the check of the last known state can
    // keep the database from being replaced. The file that still exists at the end proves that
    // this check held.
    fixture.prompts.answers = {true};
    window->Startnewdatabase1Click();
    QCOMPARE(fixture.prompts.LastText(), std::string("This action can be performed only when the service is not "
                                                     "running. Please stop the service first."));
    QVERIFY(std::filesystem::exists(fixture.DataDir() + "quillbook.db"));
  }

  void commandsReportTheirFailures() {
    PanelFixture fixture;
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    // The start is refused at once, which gives a message without an icon. The stop further down
    // is accepted first and fails later, which gives the error icon.
    fixture.service.startAccepted = false;
    QTest::mouseClick(Child<QPushButton>(window.get(), "StartBtn"), Qt::LeftButton);
    QCOMPARE(fixture.service.starts, 1);
    QCOMPARE(fixture.prompts.LastText(), std::string("Service start command failed"));
    QCOMPARE(fixture.prompts.messages.back().icon, MessageIcon::None);

    fixture.service.next = {kQueryOk, kStateRunning};
    window->RecheckTimer();
    // The fake accepts the stop but does not finish it, so the window stays in the stop pending
    // state right after the click, without a tick.
    fixture.service.stopsWhenAsked = false;
    QTest::mouseClick(Child<QPushButton>(window.get(), "StopBtn"), Qt::LeftButton);
    QCOMPARE(window->ServiceState, int(kStateStopPending));
    // A stop that fails after it was accepted is reported at the next tick.
    fixture.service.lateFailure = kCommandStop;
    window->RecheckTimer();
    QCOMPARE(fixture.prompts.LastText(), std::string("Service stop command failed"));
    QCOMPARE(fixture.prompts.messages.back().icon, MessageIcon::Error);

    fixture.service.programRuns = false;
    // Triggering a disabled QAction does nothing, and with the service installed this action is
    // disabled. It is enabled by hand so that the command runs and can fail.
    Action(*window, "InstallService")->setEnabled(true);
    Action(*window, "InstallService")->trigger();
    QCOMPARE(fixture.prompts.LastText(), std::string("Install failed"));
    Action(*window, "UninstallService")->trigger();
    QCOMPARE(fixture.prompts.LastText(), std::string("Uninstall failed"));
    // Both switches are recorded in order, which shows that the service program was called for
    // each command and that the messages came from its failure.
    QCOMPARE(fixture.service.serviceProgramSwitches, (std::vector<std::string>{"/install", "/uninstall"}));
  }

  // systemctl may take until its time limit to answer: the overview's
  // question must not hold the window meanwhile.
  void servicesOverviewAsksOffTheWindowThread() {
    PanelFixture fixture;
    std::promise<void> answer;
    // A shared future can be waited on more than once. The first question blocks until the promise
    // is set. The question asked after reopening finds it already set and gets its answer at once.
    const std::shared_future<void> answered = answer.get_future().share();
    // The counter and the flag are atomic because the callback writes them on another thread while
    // the test reads them on the window's thread.
    std::atomic<int> asked{0};
    std::atomic<bool> onWindowThread{false};
    const QString text = "ZQService.service - Plandoru\n   Active: active (running)\n";
    fixture.service.overview = [&] {
      ++asked;
      // Waiting on the window's thread would freeze the test with it.
      if (QThread::currentThread() == qApp->thread()) onWindowThread = true;
      else answered.wait();
      return text.toStdString();
    };
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    // A check that fails returns at once: the question must end all the same,
    // or the window, which waits for it as it goes, would hold the test.
    bool answerGiven = false;
    auto giveAnswer = [&] {
      // Setting a promise twice throws. The exchange lets the first call through and turns later
      // ones into nothing, so the guard can run after the test has already given the answer.
      if (!std::exchange(answerGiven, true)) answer.set_value();
    };
    // Declared after the window, the guard runs before the window is destroyed. The answer is then
    // given first, the waiting thread can end, and the window's destructor does not wait forever.
    const auto answerOnReturn = qScopeGuard(giveAnswer);
    auto overviewText = [&window] {
      // The view is looked up on every call because closing it deletes it. A kept pointer would
      // dangle after the close and reopen below.
      auto* view = window->findChild<TTextViewF*>();
      return view == nullptr ? QString("(no overview)") : Child<QPlainTextEdit>(view, "OverviewText")->toPlainText();
    };
    // An overview shown as a modal dialog would hold the test: closed at once.
    QTimer::singleShot(0, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    QAction* open = MenuItem(*window, "Open services overview");
    open->trigger();
    QVERIFY(!onWindowThread);
    auto* view = window->findChild<TTextViewF*>();
    QVERIFY(view != nullptr && view->isVisible());
    // The question starts on another thread, so the test waits for the count to rise, for up to a
    // minute on a slow machine, and goes on as soon as it does.
    QTRY_COMPARE_WITH_TIMEOUT(asked.load(), 1, 60000);
    QCOMPARE(overviewText(), QString("Asking the system for the state of the service..."));
    // A second click while the question is open asks no second one.
    open->trigger();
    QCOMPARE(window->findChildren<TTextViewF*>().size(), qsizetype(1));
    // Closed while the question is open and opened anew, it says it waits
    // for that same question.
    view->close();
    // The closed view is deleted later by the event loop. Waiting until it is gone makes sure that
    // the next lookup finds the new view and not the old one.
    QTRY_VERIFY(window->findChild<TTextViewF*>() == nullptr);
    open->trigger();
    view = window->findChild<TTextViewF*>();
    QVERIFY(view != nullptr && view->isVisible());
    QCOMPARE(overviewText(), QString("Asking the system for the state of the service..."));
    giveAnswer();
    QTRY_COMPARE_WITH_TIMEOUT(overviewText(), text, 60000);
    // The menu item was triggered three times up to here, yet the system was asked once: the
    // second click and the reopened view both shared the open question.
    QCOMPARE(asked.load(), 1);
    // Closed and opened again, it asks again.
    view->close();
    QTRY_VERIFY(window->findChild<TTextViewF*>() == nullptr);
    open->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(asked.load(), 2, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(overviewText(), text, 60000);
  }

  void startupRestartsAServiceStoppedForAnUpdate() {
    PanelFixture fixture;
    // The mark must be in the file before the window is made, since it is the window's startup
    // that acts on it.
    IniWriteString("Update", "StoppedForUpdate", "1", fixture.config.IniPath);
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    QTRY_COMPARE(fixture.service.starts, 1);
    // The fallback is "?", so the empty result means that the key was emptied, not that it could
    // not be read.
    QCOMPARE(IniReadString("Update", "StoppedForUpdate", "?", fixture.config.IniPath), std::string(""));
    auto second = fixture.MakeWindow();
    // With the mark gone, a second window must not start the service again. The wait runs the
    // event loop for 50 ms, so that a wrongly scheduled start would show up in the count.
    QTest::qWait(50);
    QCOMPARE(fixture.service.starts, 1);
  }

  void browserOpensAfterTheDefaultAccountsNotice() {
    PanelFixture fixture;
    fixture.config.HTTPS = true;
    fixture.config.WebPort = 8443;
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    // The same notice object is used for the whole run of the window. That is why the accounts
    // revealed in the first round are still visible when it opens again.
    TDefUsrForm* notice = window->DefaultAccountsNotice();
    QTest::mouseClick(Child<QPushButton>(window.get(), "OpenBrowserBtn"), Qt::LeftButton);
    QCOMPARE(fixture.urls.opened, (std::vector<std::string>{"https://127.0.0.1:8443/"}));
    QVERIFY(notice->isVisible());
    QVERIFY(!notice->AccountsPanel->isVisible());
    QTest::mouseClick(notice->ShowAccountsBtn, Qt::LeftButton);
    QVERIFY(notice->AccountsPanel->isVisible());
    QVERIFY(!notice->ShowAccountsBtn->isVisible());
    // Closed unticked: due again; ticked: not for this data folder.
    notice->close();
    QVERIFY(DefaultAccountsNoticeDue(fixture.DataDir()));
    QTest::mouseClick(Child<QPushButton>(window.get(), "OpenBrowserBtn"), Qt::LeftButton);
    QVERIFY(notice->isVisible());
    QVERIFY(notice->AccountsPanel->isVisible());  // stays revealed during the run
    notice->NotRepeatCheckBox->setChecked(true);
    QTest::mouseClick(notice->Button2, Qt::LeftButton);
    QVERIFY(!notice->isVisible());
    QCOMPARE(IniReadString("Messages", "DefaultAccount", "", fixture.DataDir() + "ui.ini"), std::string("0"));
    QTest::mouseClick(Child<QPushButton>(window.get(), "OpenBrowserBtn"), Qt::LeftButton);
    QVERIFY(!notice->isVisible());
    // All three clicks opened the address. The notice comes in addition to the browser, and
    // ticking its box silences the notice only.
    QCOMPARE(fixture.urls.opened.size(), size_t(3));
    // No browser for us (root without a desktop user): the address is shown.
    fixture.urls.works = false;
    // The opener still records the address but reports failure, and the window then has to give
    // the address in a message, so that the user can open it by hand.
    QTest::mouseClick(Child<QPushButton>(window.get(), "OpenBrowserBtn"), Qt::LeftButton);
    QVERIFY(fixture.prompts.LastText().find("https://127.0.0.1:8443/") != std::string::npos);
  }

  void manualOpensAtTheContextOfTheWindow() {
    PanelFixture fixture;
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    window->OpenManual1Click();
    // A missing manual is noticed before anything is opened, so the opener must have no entry.
    QVERIFY(fixture.urls.opened.empty());
    QVERIFY(fixture.prompts.LastText().find("The manual is not installed") == 0);
    // The manual's folder lies beside the program folder "bin/", not inside it.
    std::filesystem::create_directories(fixture.dir.path() + "manual");
    WriteFileBytes(fixture.dir.path() + "manual/index.html", "<html></html>");
    window->OpenManual1Click();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F1);
    const std::string page = "file://" + fixture.dir.path() + "manual/index.html";
    // The menu command opens the page at its top, while F1 adds the anchor of the window it was
    // pressed in. The order of the two entries follows the order of the calls.
    QCOMPARE(fixture.urls.opened, (std::vector<std::string>{page, page + "#main-window"}));
  }

  void certificateFormNeedsACommonName() {
    RecordingPrompts prompts;
    TFrmCertSpecify form(nullptr, prompts);
    QCOMPARE(form.ValidityEdit->text(), QString("365"));
    QTest::mouseClick(form.CreateBtn, Qt::LeftButton);
    // QDialog's result starts as Rejected, so this shows that the click did not accept the form.
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(prompts.messages.back().caption, std::string("Create certificate"));
    QCOMPARE(prompts.LastText(), std::string("Common name is not filled in."));
    QCOMPARE(prompts.messages.back().icon, MessageIcon::Warning);
    form.CommonNameEdit->setText("server.example");
    form.OrganizationEdit->setText("Sales/East");
    QTest::mouseClick(form.CreateBtn, Qt::LeftButton);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    // The slash is a plain character in a name and must come through unchanged, without splitting
    // the subject.
    QCOMPARE(form.Request().organization, std::string("Sales/East"));
  }

  void settingsDialogSavesOnlyOnOk() {
    PanelFixture fixture;
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    OnNextModal([](QWidget* modal) {
      auto* dialog = qobject_cast<TConfigF*>(modal);
      QVERIFY(dialog != nullptr);
      dialog->WebPortEdit->setText("abc");
      QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
      // Both clicks happen in one action: the first is refused and leaves the dialog open, so the
      // second can correct the port in the same dialog.
      QVERIFY(dialog->isVisible());  // refused, still open
      dialog->WebPortEdit->setText("8081");
      QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(window.get(), "BitBtn1"), Qt::LeftButton);
    // The single message belongs to "abc". Saving 8081 must not add another.
    QCOMPARE(fixture.prompts.messages.size(), size_t(1));
    QCOMPARE(fixture.prompts.LastText(), std::string("The port number must be a number from 1 to 65535."));
    QCOMPARE(fixture.config.WebPort, 8081);
    QCOMPARE(IniReadString("Main", "WebPort", "", fixture.config.IniPath), std::string("8081"));

    OnNextModal([](QWidget* modal) {
      auto* dialog = qobject_cast<TConfigF*>(modal);
      dialog->WebPortEdit->setText("9999");
      QTest::mouseClick(dialog->CancelBtn, Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(window.get(), "BitBtn1"), Qt::LeftButton);
    QCOMPARE(fixture.config.WebPort, 8081);
  }

  void httpsBoxFollowsTheCertificateAndMovesThePort() {
    PanelFixture fixture;
    CertificateRequest request;
    request.commonName = "panel.test";
    const MadeCertificate made = MakeServerCertificate(request, "pw", std::time(nullptr));
    const std::string pfx = fixture.DataDir() + "given.p12";
    WriteFileBytes(pfx, made.pkcs12);

    // HTTPS on port 80 with a loadable file opens with 443.
    fixture.config.HTTPS = true;
    fixture.config.WebPort = 80;
    fixture.config.PfxFile = pfx;
    fixture.config.CertPW = "pw";
    TConfigF dialog(nullptr, fixture.prompts);
    // Fill alone moves the port: the configuration says 80 with HTTPS on, and the edit field shows
    // 443.
    dialog.Fill(&fixture.config);
    QCOMPARE(dialog.WebPortEdit->text(), QString("443"));
    QVERIFY(dialog.HttpsInterface->isChecked());
    QCOMPARE(dialog.PfxInfo->text(), QString("Name: CN=\"panel.test\" "));
    // Clear unticks, disables and turns 443 back into 80.
    QTest::mouseClick(dialog.ClearBtn, Qt::LeftButton);
    QVERIFY(!dialog.HttpsInterface->isChecked());
    QVERIFY(!dialog.HttpsInterface->isEnabled());
    QCOMPARE(dialog.WebPortEdit->text(), QString("80"));
    QCOMPARE(dialog.PfxLabel->text(), QString("No PKCS#12 file specified"));
    QCOMPARE(dialog.PfxInfo->text(), QString("Name: "));

    // A wrong password: the box with the reason, the file stays selected, and
    // OK with HTTPS on is refused.
    dialog.ChoosePfxFile = [&] { return pfx; };
    dialog.AskPasswordFn = [](std::string& password, const std::string&) {
      password = "wrong";
      return true;
    };
    QTest::mouseClick(dialog.PfxBtn, Qt::LeftButton);
    QCOMPARE(fixture.prompts.messages.back().caption, std::string("Error loading file"));
    // The box can be ticked although the file did not load, because a file is selected. The
    // refusal comes only with OK, which checks whether HTTPS can really work with that file.
    QVERIFY(dialog.HttpsInterface->isEnabled());
    QCOMPARE(dialog.PfxLabel->text(), QString::fromStdString("PKCS#12 file: " + pfx));
    dialog.HttpsInterface->setChecked(true);
    QCOMPARE(dialog.WebPortEdit->text(), QString("443"));
    QTest::mouseClick(dialog.OkBtn, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(fixture.prompts.LastText().find("HTTPS needs a PKCS#12 file") == 0);
  }

  void certificateMadeInTheDialogIsWrittenOnOkOnly() {
    PanelFixture fixture;
    TConfigF dialog(nullptr, fixture.prompts);
    dialog.Fill(&fixture.config);
    CertificateRequest request;
    request.commonName = "server.example";
    request.organization = "Sales/East";
    dialog.AskCertificate = [&] { return std::optional<CertificateRequest>(request); };
    int asked = 0;
    std::string question;
    dialog.AskPasswordFn = [&](std::string& password, const std::string& text) {
      question = text;
      // The counter rises before the comparison: the first call gives an empty password, the
      // second "n3w pass". Two calls in all show that the empty one was refused.
      password = ++asked == 1 ? "" : "n3w pass";  // an empty password is asked again
      return true;
    };
    const std::string folder = fixture.DataDir();
    // The last character is cut off, so the dialog has to add the separator itself. Otherwise the
    // path checked below would run the folder and file names together.
    dialog.DataDirEdit->setText(QString::fromStdString(folder.substr(0, folder.size() - 1)));  // no "/"
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.CreateCertBtn, Qt::LeftButton);
    QCOMPARE(asked, 2);
    QCOMPARE(question, std::string("Please specify a new password for the generated server key"));
    QCOMPARE(dialog.PfxFile, folder + "server.p12");
    QCOMPARE(dialog.PfxInfo->text(), QString("Name: CN=\"server.example\" O=\"Sales/East\" "));
    // Until OK the certificate exists in memory only, so a dialog that is cancelled leaves no file
    // behind.
    QVERIFY(!std::filesystem::exists(folder + "server.p12"));
    // The note of the new file has its own line, kept free for it: it shows
    // whole in a dialog that is already open.
    QCOMPARE(dialog.PfxNote->text(), QString("(new, written when the settings are saved)"));
    QVERIFY(dialog.PfxNote->height() >= dialog.PfxNote->sizeHint().height());
    QVERIFY(dialog.PfxLabel->height() >= dialog.PfxLabel->heightForWidth(dialog.PfxLabel->width()));
    if (const char* shots = std::getenv("PLANDORU_SCREENSHOT_DIR")) {
      dialog.grab().save(QString(shots) + "/panel_settings_new_certificate.png");
    }
    dialog.HttpsInterface->setChecked(true);
    QTest::mouseClick(dialog.OkBtn, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The file holds the private key, so its owner alone may read or write it.
    QCOMPARE(FileMode(folder + "server.p12"), std::string("600"));
    QCOMPARE(FileMode(folder + "server.crt"), std::string("600"));
    QCOMPARE(fixture.config.PfxFile, folder + "server.p12");
    QCOMPARE(fixture.config.CertPW, std::string("n3w pass"));
    QVERIFY(fixture.config.HTTPS);
    // Ticking HTTPS swaps the port only when it is 80. Any other port, such as 9980 here, stays as
    // the user has it.
    QCOMPARE(fixture.config.WebPort, 9980);

    // A cancelled password prompt makes nothing.
    TConfigF again(nullptr, fixture.prompts);
    again.Fill(&fixture.config);
    again.AskCertificate = [&] { return std::optional<CertificateRequest>(request); };
    again.AskPasswordFn = [](std::string&, const std::string&) { return false; };
    QTest::mouseClick(again.CreateCertBtn, Qt::LeftButton);
    QVERIFY(!again.NewCertificate);
    // The path is still that of the certificate saved before, so cancelling the prompt also keeps
    // the earlier choice.
    QCOMPARE(again.PfxFile, folder + "server.p12");
  }

  // A subject, a path, the reason a start failed and the update's lines come
  // from outside: markup in them is shown, not obeyed.
  void labelsShowOutsideTextAsItIs() {
    PanelFixture fixture;
    CertificateRequest request;
    request.commonName = "host<br>two";
    request.organization = "<b>Bold</b>";
    const MadeCertificate made = MakeServerCertificate(request, "pw", std::time(nullptr));
    // The "/" in "</b>" separates folders, so this makes two levels, "<b>certs<" and "b>" inside
    // it. The joined path still reads as markup, which is what the label has to cope with.
    const std::string folder = fixture.DataDir() + "<b>certs</b>/";
    std::filesystem::create_directories(folder);
    fixture.config.PfxFile = folder + "server.p12";
    fixture.config.CertPW = "pw";
    WriteFileBytes(fixture.config.PfxFile, made.pkcs12);
    TConfigF dialog(nullptr, fixture.prompts);
    dialog.Fill(&fixture.config);
    // No message means that the file was loaded with its password, so the label shows the real
    // subject and not an error.
    QVERIFY(fixture.prompts.messages.empty());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (const char* shots = std::getenv("PLANDORU_SCREENSHOT_DIR")) {
      dialog.grab().save(QString(shots) + "/panel_settings_markup.png");
    }

    IniWriteStrings8("StartUp", {{"ErrorMsg", "Cannot open <b>quillbook.db</b>"}, {"OK", "0"}},
                     fixture.DataDir() + "startlog.txt");
    fixture.service.next = {kQueryOk, kStateRunning};
    auto window = fixture.MakeWindow();
    StopPolling(*window);

    const QString markup = "<b>Bold</b>";
    TUpdateF offer(nullptr);
    offer.UpdateL->setText("There is an update available from 1.0 to " + markup);
    TProgressF progress(nullptr);
    progress.ShowStep("Download", markup);
    TPasswordDialogForm password(nullptr);
    password.QuestionLabel->setText(markup);

    const struct {
      const char* what;
      QLabel* label;
      QString shown;
    } labels[] = {
        {"certificate subject", dialog.PfxInfo, "Name: CN=\"host<br>two\" O=\"<b>Bold</b>\" "},
        {"certificate path", dialog.PfxLabel, QString::fromStdString("PKCS#12 file: " + folder + "server.p12")},
        {"reason of a failed start", Child<QLabel>(window.get(), "StateLabel"), "Cannot open <b>quillbook.db</b>"},
        {"update offer", offer.UpdateL, "There is an update available from 1.0 to " + markup},
        {"progress", progress.DescrL, markup},
        {"password question", password.QuestionLabel, markup},
    };
    // Both checks are needed: text() returns the raw string even when the label draws it as
    // markup, so the comparison alone would pass for a label that shows bold letters.
    for (const auto& l : labels) {
      QCOMPARE(l.label->text(), l.shown);
      QVERIFY2(ShowsAsItIs(l.label), l.what);
    }
  }

  // The window manager writes the title in its bold title bar font beside
  // its buttons and cuts what does not fit: a box with a short text is
  // still wide enough for its title and about three buttons.
  void messageBoxesHoldTheirTitle() {
    // Qt's font for the title bars of inner windows serves as the measure, made bold because bold
    // text is usually wider.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    DesktopPrompts prompts;
    const struct {
      const char* what;
      std::function<void()> show;
    } boxes[] = {
        {"version information",
         [&] { prompts.Message(kAppTitle, VersionInformationText(), MessageIcon::Information); }},
        {"failed start", [&] { prompts.Message(kAppTitle, "Service start command failed", MessageIcon::Error); }},
        {"no data directory",
         [&] { prompts.Message(kAppTitle, "Data directory does not exist.", MessageIcon::Error); }},
        {"question", [&] { prompts.AskYesNo(kAppTitle, "Sure?"); }},
    };
    for (const auto& box : boxes) {
      QString shownTitle;
      int width = 0;
      // The locals can be captured by reference because box.show() returns only after the box is
      // closed, and the action has run by then.
      OnNextModal([&](QWidget* modal) {
        shownTitle = modal->windowTitle();
        width = modal->width();
        if (const char* shots = std::getenv("PLANDORU_SCREENSHOT_DIR")) {
          modal->grab().save(QString(shots) + "/panel_message_" + QString(box.what).replace(' ', '_') + ".png");
        }
        modal->close();
      });
      box.show();
      QCOMPARE(shownTitle, QString(kAppTitle));
      // Six font heights are added for the buttons, two for each of three. A title 200 pixels wide
      // in a font 20 high needs 200 + 120 = 320.
      const int needed = title.horizontalAdvance(shownTitle) + 6 * title.height();
      QVERIFY2(width >= needed, qPrintable(QString("%1: %2 < %3").arg(box.what).arg(width).arg(needed)));
    }
  }

  void screenshotShowsTheStatusText() {
    PanelFixture fixture;
    fixture.service.next = {kQueryOk, kStateRunning};
    auto window = fixture.MakeWindow();
    StopPolling(*window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage shot = window->grab().toImage();
    const char* folder = std::getenv("PLANDORU_SCREENSHOT_DIR");
    if (folder != nullptr) shot.save(QString(folder) + "/panel_main_window.png");
    QCOMPARE(window->StateText(), QString("Plandoru is active"));
    // The label's area holds dark text pixels, and the state picture is green.
    auto* label = Child<QLabel>(window.get(), "StateLabel");
    const QRect area(label->mapTo(window.get(), QPoint(0, 0)), label->size());
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      // qGray runs from 0 for black to 255 for white, so values below 100 are the strokes of the
      // letters and not the background.
      for (int x = area.left(); x <= area.right(); ++x) dark += qGray(shot.pixel(x, y)) < 100;
    }
    QVERIFY2(dark > 50, qPrintable(QString("dark pixels: %1").arg(dark)));
    auto* image = Child<QLabel>(window.get(), "StateImage");
    // One pixel is enough, taken 8 to the right and 8 down from the picture's corner. A grey pixel
    // has equal channels and would fail the comparison.
    const QColor centre = shot.pixelColor(image->mapTo(window.get(), QPoint(8, 8)));
    QVERIFY(centre.green() > centre.red());
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
