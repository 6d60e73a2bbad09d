#pragma once
// What the web side may know of the service that runs it: its folders, how
// it is reached, its log and the one thing it may ask of the background
// worker. Built once when the service starts; every request holds it by
// const reference, and the web side never sees the service module itself.
#include <functional>
#include <string>

#include "common/log_callback.h"

struct WebEnv {
  std::string programDir;    // ends with "/"
  std::string templatesDir;  // ends with "/"
  std::string dataDir;       // ends with "/"
  bool https = false;
  std::string scheme;        // "http://" or "https://"
  int port = -1;             // the port the service listens on; -1 when it does not
  LogCallback log;           // the service's log (either log file by level)
  // The background worker runs its reminder check and sends the queue now.
  std::function<void()> wakeEmailWork;

  void Log(int level, const std::string& text) const {
    if (log) log(level, text);
  }
};
