#pragma once
// The program-wide e-mail state shared by the request threads and the
// background worker. Every field is atomic: request threads set `pending`
// and `sendNow`, the worker reads and writes all four.
#include <atomic>

#include "common/dates.h"

struct TEmailSys {
  std::atomic<bool> pending{false};         // queued e-mails may wait to be sent
  std::atomic<bool> lastSendFailed{false};  // the last send of a queue run failed
  std::atomic<TDateTime> failureTime{0};    // when it failed (AppNow)
  std::atomic<bool> sendNow{false};         // ignore the rest after a failure once
};

// The one instance of the program.
extern TEmailSys EmailSys;

void SetEmailSendNow();
