#pragma once
// One GET over HTTPS with libcurl: the server's certificate verified, https
// only (also on redirects, at most 5), a time limit on connecting, on the
// whole transfer and on a stalled one, a size limit, and a cancel flag.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct FetchLimits {
  long connectSeconds = 15;
  long totalSeconds = 60;
  long stalledSeconds = 30;  // less than one byte a second for this long ends it
  int64_t maxBytes = 64 * 1024;
};

struct FetchResult {
  bool ok = false;
  bool cancelled = false;
  bool tooLarge = false;  // the reply's body went beyond maxBytes
  std::string body;
  std::string error;   // why it failed, as libcurl says it (for the log)
  std::string reason;  // the same for the administrator
};

// progress(received, announced total or 0) runs on the calling thread.
FetchResult HttpsGet(const std::string& url, const std::string& caFile, const FetchLimits& limits,
                     const std::atomic<bool>* cancel, const std::function<void(int64_t, int64_t)>& progress = {});
