#pragma once
// Stand-ins for the panel's tests: a service whose answers the test sets,
// and message boxes that record what they would show and answer as told.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "panel/logic/panel_prompts.h"
#include "panel/logic/service_controller.h"

class FakeServiceController : public PanelServiceController {
 public:
  ServiceQuery next{kQueryOk, kStateStopped};
  // Queries answered before `next`, one each, in order.
  std::deque<ServiceQuery> script;
  bool startAccepted = true;
  bool stopAccepted = true;
  bool stopsWhenAsked = true;  // the next queries after a stop report stopped
  bool programRuns = true;
  int starts = 0;
  int stops = 0;
  int lateFailure = 0;
  std::vector<std::string> serviceProgramSwitches;
  std::function<std::string()> overview;  // the overview's answer, when set

  ServiceQuery Query() override {
    if (!script.empty()) {
      const ServiceQuery query = script.front();
      script.pop_front();
      return query;
    }
    return next;
  }
  bool Start() override {
    ++starts;
    if (startAccepted) next = {kQueryOk, kStateRunning};
    return startAccepted;
  }
  bool Stop(int& newState) override {
    ++stops;
    if (!stopAccepted) return false;
    newState = kStateStopPending;
    if (stopsWhenAsked) next = {kQueryOk, kStateStopped};
    else next = {kQueryOk, kStateStopPending};
    return true;
  }
  int TakeLateFailure() override {
    const int failure = lateFailure;
    lateFailure = 0;
    return failure;
  }
  bool RunServiceProgram(const std::string& switchText) override {
    serviceProgramSwitches.push_back(switchText);
    return programRuns;
  }
  std::string Overview() override {
    return overview ? overview() : "Service: ZQService (Plandoru)\nState: running\n";
  }
};

class RecordingPrompts : public PanelPrompts {
 public:
  struct Shown {
    std::string caption;
    std::string text;
    MessageIcon icon;
  };
  std::vector<Shown> messages;
  std::vector<std::string> questions;
  std::deque<bool> answers;  // Yes/No answers in order; No when none is left
  std::string backupFile;    // the file "chosen" for a restore

  void Message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    messages.push_back({caption, text, icon});
  }
  bool AskYesNo(const std::string&, const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::string ChooseBackupFile() override { return backupFile; }

  std::string LastText() const { return messages.empty() ? std::string() : messages.back().text; }
};
