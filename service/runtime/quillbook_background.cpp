#include "service/runtime/quillbook_background.h"

#include <cxxabi.h>

#include <filesystem>
#include <stdexcept>

#include "common/clock.h"
#include "common/errors.h"
#include "common/log_support.h"
#include "service/db/pool.h"
#include "service/runtime/email/email_sys.h"
#include "service/runtime/email/emailing.h"
#include "service/runtime/free_memory.h"
#include "service/runtime/manual_reset_event.h"

TQuillbookBackground::TQuillbookBackground() = default;

TQuillbookBackground::~TQuillbookBackground() {
  Terminate();
  if (wakeEvent != nullptr) wakeEvent->Set();
  WaitFor();
}

void TQuillbookBackground::Start() {
  if (thread.joinable()) return;
  thread = std::thread([this] { Execute(); });
}

void TQuillbookBackground::WaitFor() {
  if (thread.joinable()) thread.join();
}

void TQuillbookBackground::TriggerEmailCheck() {
  nextReminderTime = AppNow();
  SetEmailSendNow();
}

void TQuillbookBackground::Log(int level, const std::string& text) const {
  if (logCallback) logCallback(level, text);
}

void TQuillbookBackground::Execute() {
  try {
    PooledConnection held(*pool);
    connection = held.get();
    connection->internal = true;
    holdsConnection = true;
    emailing = std::make_unique<TEmailing>(connection, logCallback);
    emailing->config = config;
    // A send to a slow server must not hold up the stop.
    emailing->cancel = &terminated;
    nextReminderTime = AppNow();
    const std::chrono::milliseconds wait =
        waitOverride.count() > 0 ? waitOverride : std::chrono::milliseconds(waitSeconds * 1000);
    while (!terminated) {
      if (wakeEvent != nullptr) {
        wakeEvent->WaitFor(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
      if (terminated) break;
      Cycle();
      ++cycles;
    }
    emailing.reset();
    connection = nullptr;
    holdsConnection = false;
  } catch (const std::exception& e) {
    // Only taking the connection can fail here: the cycle steps catch their own.
    emailing.reset();
    connection = nullptr;
    Log(LOG_ERROR, "Background worker could not start");
    LogException(e, logCallback);
  }
}

// One failing step must not end the worker: reminders, the queue and the
// mirror would otherwise stop silently until the next restart.
void TQuillbookBackground::RunStep(const char* what, void (TQuillbookBackground::*step)()) {
  try {
    (this->*step)();
  } catch (const std::exception& e) {
    Log(LOG_ERROR, std::string("Background worker, ") + what + " failed");
    LogException(e, logCallback);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    Log(LOG_ERROR, std::string("Background worker, ") + what + " failed");
    LogException(Exception(std::string("object ") + (type ? type->name() : "unknown")), logCallback);
  }
}

void TQuillbookBackground::Cycle() {
  RunStep("reminder check", &TQuillbookBackground::ReminderStep);
  RunStep("e-mail queue", &TQuillbookBackground::QueueStep);
  RunStep("mirror copy", &TQuillbookBackground::MirrorStep);
  RunStep("memory upkeep", &TQuillbookBackground::MemoryStep);
}

void TQuillbookBackground::ReminderStep() {
  const TDateTime now = AppNow();
  if (now <= nextReminderTime.load()) return;
  emailing->CheckReminders();
  nextReminderTime = emailing->NextReminderTime(now);
  Log(LOG_TRACE, "Next email post service time: " + DateTimeToLogText(nextReminderTime.load()));
}

void TQuillbookBackground::QueueStep() { emailing->ServiceQueue(); }

void TQuillbookBackground::MirrorStep() {
  mirrorCountdown -= waitSeconds;
  if (mirrorCountdown > 0) return;
  // The countdown restarts even after a failed copy: the next try is an hour away.
  mirrorCountdown = mirrorInterval;
  const std::string mirror = dataDir + "quillbook_mirror.db";
  std::string noRoom;
  if (connection->BackupToFile(mirror, &noRoom)) return;
  // A copy the stop of the service interrupted is the stop's own work.
  if (connection->Interrupted()) {
    // The first copy of a folder has no previous one to keep.
    std::error_code absent;
    const bool previous = std::filesystem::exists(mirror, absent);
    Log(LOG_WARNING, std::string("Mirror copy of the database given up for the stop of the service") +
                         (previous ? ", the previous copy kept: " : ": ") + mirror);
  } else {
    Log(LOG_ERROR, "Mirror copy of the database failed: " + mirror +
                       (noRoom.empty() ? "" : " (no room for it: " + noRoom + ")"));
  }
}

void TQuillbookBackground::MemoryStep() {
  // A burst (logins, statistics, many clients at once) opens connections
  // that the load after it does not need: each keeps its page cache and
  // caches until it closes.
  const size_t closed = pool->CloseSurplus(kFreeConnectionsKept);
  // What the requests and connections since the last trim freed, spread
  // over the heaps of the threads that served them, stays resident until it
  // is given back.
  const std::uint64_t takes = pool->Takes();
  const std::uint64_t ended = connectionsEnded != nullptr ? connectionsEnded->load() : 0;
  if (closed == 0 && takes == takesAtTrim && ended == endedAtTrim) return;
  takesAtTrim = takes;
  endedAtTrim = ended;
  giveBack();
}
