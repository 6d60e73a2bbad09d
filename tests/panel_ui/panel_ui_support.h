#pragma once
// What the window tests share: a fresh configuration in a private folder,
// the fakes, and a window built on them.
#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/main_window.h"
#include "tests/common/temp_dir.h"
#include "tests/panel/panel_fakes.h"

class RecordingUrlOpener : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool works = true;
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return works;
  }
};

struct PanelFixture {
  TempDir dir;  // program folder "bin/" and data folder "data/" inside
  QuillbookConfig config;
  FakeServiceController service;
  RecordingPrompts prompts;
  RecordingUrlOpener urls;
  std::vector<std::vector<std::string>> launched;
  bool launchWorks = true;

  PanelFixture() {
    std::filesystem::create_directories(dir.path() + "bin");
    std::filesystem::create_directories(dir.path() + "data");
    config.Load(dir.path() + "data/");
    config.DataDir = dir.path() + "data/";
  }

  std::string DataDir() const { return dir.path() + "data/"; }

  PanelEnvironment Environment() {
    PanelEnvironment environment;
    environment.programDir = dir.path() + "bin/";
    environment.config = &config;
    environment.service = &service;
    environment.prompts = &prompts;
    environment.urls = &urls;
    environment.launch = [this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return launchWorks;
    };
    environment.updateWorkRoot = dir.path();
    return environment;
  }

  std::unique_ptr<TConfigMainF> MakeWindow() { return std::make_unique<TConfigMainF>(Environment()); }
};

// Runs the action on the next modal window that opens (a dialog's exec()).
inline void OnNextModal(const std::function<void(QWidget*)>& action) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      action(modal);
    }
  });
  timer->start();
}
