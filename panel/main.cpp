// PlandoruConfig: the administrator's control panel of the Plandoru service.
#include <QApplication>
#include <exception>

#include "common/program_dir.h"
#include "panel/logic/panel_prompts.h"
#include "panel/logic/panel_values.h"
#include "panel/logic/service_controller.h"
#include "panel/ui/desktop_prompts.h"
#include "panel/ui/main_window.h"
#include "platform/service/command_runner.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // No display name: the desktop would append it to every window title.
  QApplication::setApplicationName("PlandoruConfig");

  const std::string programDir = ProgramDir();
  QuillbookConfig config;
  DesktopPrompts prompts;
  // A load problem is shown but does not stop the panel: it goes on with whatever
  // LoadPanelSettings left in config. The message has no owner, because the window does not exist
  // yet.
  const std::string loadProblem = LoadPanelSettings(config, DataDirBeside(programDir));
  if (!loadProblem.empty()) prompts.Message(kAppTitle, loadProblem, MessageIcon::Error);
  auto service = MakeSystemServiceController(programDir);
  DesktopUrlOpener urls;
  PosixCommandRunner runner;
  PanelEnvironment environment;
  environment.programDir = programDir;
  environment.config = &config;
  // The environment holds plain pointers into main's locals. They are declared outside the try
  // block, so they outlive the window, whose destructor still works with them.
  environment.service = service.get();
  environment.prompts = &prompts;
  environment.urls = &urls;
  environment.launch = [&runner](const std::vector<std::string>& command) { return runner.Spawn(command); };
  try {
    TConfigMainF window(environment);
    prompts.SetOwner(&window);
    window.show();
    return app.exec();
  } catch (const std::exception& e) {
    // Unwinding destroys the window before this handler runs, so the owner must be cleared first
    // or the message box would get a dangling parent.
    prompts.SetOwner(nullptr);  // the window is gone
    prompts.Message(kAppTitle, e.what(), MessageIcon::Error);
    return 1;
  }
}
