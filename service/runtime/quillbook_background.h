#pragma once
// TQuillbookBackground: the one thread of the service with a schedule of
// its own. Every cycle (10 s) it runs the daily reminder check when its time
// has come, services the e-mail queue, about once an hour writes the
// mirror copy "quillbook_mirror.db" of the database, and gives back the
// memory that passed load left behind (pooled connections beyond the most
// the requests held at once during the cycle, and the allocator's free
// pages after a cycle in which requests ran or connections closed).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/dates.h"
#include "common/log_callback.h"
#include "service/runtime/free_memory.h"

class ManualResetEvent;
class QuillbookConfig;
class QuillbookDbConnection;
class QuillbookDbPool;
class TEmailing;

class TQuillbookBackground {
 public:
  TQuillbookBackground();
  // Terminates and waits when the thread still runs.
  ~TQuillbookBackground();
  TQuillbookBackground(const TQuillbookBackground&) = delete;
  TQuillbookBackground& operator=(const TQuillbookBackground&) = delete;

  // Starts the thread once the fields below are set.
  void Start();
  // Sets the terminate flag; the owner then sets wakeEvent and waits.
  void Terminate() { terminated = true; }
  // Waits until the thread has ended (also when it never ran).
  void WaitFor();
  // Brings the reminder check and the queue service forward to the next
  // cycle (after the web settings were saved); does not wake the thread.
  void TriggerEmailCheck();

  // The thread's run: every cycle until terminated.
  void Execute();

  // ==== Fields (set by the owner before Start) ====
  ManualResetEvent* wakeEvent = nullptr;  // not owned
  QuillbookDbPool* pool = nullptr;        // not owned
  std::string dataDir;                    // ends with "/"
  LogCallback logCallback;
  QuillbookConfig* config = nullptr;      // not owned
  // Connections the front door has closed so far (optional, not owned). A
  // burst of connections closed in mid-request frees what their heads and
  // bodies held, yet runs no request.
  const std::atomic<std::uint64_t>* connectionsEnded = nullptr;
  // Gives the allocator's free pages back (tests count the calls).
  std::function<void()> giveBack = GiveBackFreeMemory;
  int mirrorCountdown = 5;                // seconds until the next mirror copy
  int mirrorInterval = 3600;
  int waitSeconds = 10;                   // one cycle, and the countdown's step
  // The real length of one wait; 0 means waitSeconds (tests shorten it).
  std::chrono::milliseconds waitOverride{0};
  std::atomic<TDateTime> nextReminderTime{0};
  // Cycles completed, and whether the run holds its connection (tests watch them).
  std::atomic<int> cycles{0};
  std::atomic<bool> holdsConnection{false};
  // Free connections the pool keeps beyond the most the requests held at
  // once: the first requests after a quiet time find them open.
  static constexpr size_t kFreeConnectionsKept = 2;

 private:
  void Cycle();
  void RunStep(const char* what, void (TQuillbookBackground::*step)());
  void ReminderStep();
  void QueueStep();
  void MirrorStep();
  void MemoryStep();
  void Log(int level, const std::string& text) const;

  QuillbookDbConnection* connection = nullptr;
  std::unique_ptr<TEmailing> emailing;
  std::uint64_t takesAtTrim = 0;  // the pool's takes at the last trim
  std::uint64_t endedAtTrim = 0;  // connections ended at the last trim
  std::atomic<bool> terminated{false};
  std::thread thread;
};
