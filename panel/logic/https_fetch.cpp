/*
 * Runs one blocking GET through libcurl and turns its outcome into a FetchResult. HttpsGet lends
 * the two callbacks a Transfer that points into that result and at the caller's arguments; during
 * curl_easy_perform, Collect fills the body and enforces the size limit, while Progress reports
 * and watches the cancel flag. Either callback can end the transfer by its return value. After a
 * failure the body is emptied and the reason comes from the size limit first, otherwise from
 * FailureReason.
 */
#include "panel/logic/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// Everything pointed to is borrowed and must outlive curl_easy_perform. cancel may be null;
// progress points to a function that may be empty.
struct Transfer {
  std::string* body;
  int64_t maxBytes;
  bool* tooLarge;
  const std::atomic<bool>* cancel;
  const std::function<void(int64_t, int64_t)>* progress;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Tested before appending, so the body never grows past the limit: with 65536 allowed and 60000
  // held, a piece of 6000 is dropped whole, while one of 5536 still fits.
  if (static_cast<int64_t>(transfer->body->size() + bytes) > transfer->maxBytes) {
    *transfer->tooLarge = true;
    // A count other than the bytes offered makes libcurl stop with a write error; tooLarge records
    // why.
    return 0;
  }
  transfer->body->append(data, bytes);
  return bytes;
}

int Progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, from which HttpsGet sets
  // cancelled.
  if (transfer->cancel != nullptr && transfer->cancel->load()) return 1;
  if (*transfer->progress) (*transfer->progress)(received, total > 0 ? total : 0);
  return 0;
}

// What went wrong, in the administrator's words.
std::string FailureReason(CURLcode code, long status, const std::string& url, const std::string& error) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return "The certificate of the update server is not trusted (" + error + ").";
    case CURLE_HTTP_RETURNED_ERROR:
      if (status == 404) return "The update server has no such file: " + url + " (not found).";
      return "The update server answered " + url + " with HTTP status " + std::to_string(status) + ".";
    // HttpsGet has already turned away a first address without https, so this code is put down to
    // a redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Plain http is refused: the update server redirected to an address that is not https.";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "The name of the update server could not be found (" + error + ").";
    case CURLE_COULDNT_CONNECT:
      return "The update server could not be reached (" + error + ").";
    case CURLE_OPERATION_TIMEDOUT:
      return "The update server did not answer in time.";
    case CURLE_ABORTED_BY_CALLBACK:
      return "The transfer was cancelled.";
    default:
      return error;
  }
}

}  // namespace

FetchResult HttpsGet(const std::string& url, const std::string& caFile, const FetchLimits& limits,
                     const std::atomic<bool>* cancel, const std::function<void(int64_t, int64_t)>& progress) {
  static std::once_flag curlReady;
  // Concurrent first callers wait here until libcurl's global setup is done, which must precede
  // the first handle.
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FetchResult result;
  if (url.rfind("https://", 0) != 0) {
    result.error = "Only https addresses are accepted: " + url;
    result.reason = "Plain http is refused: the update server must be an https address (" + url + ").";
    return result;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "libcurl could not be initialised";
    return result;
  }
  Transfer transfer{&result.body, limits.maxBytes, &result.tooLarge, cancel, &progress};
  char errorBuffer[CURL_ERROR_SIZE] = "";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"),
      curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 also requires the certificate to name the host being asked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; ICS)");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // An error page must never be taken for the file.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  // This limit includes the connecting phase: with the defaults, 15 seconds spent connecting leave
  // 45 for the rest.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stalledSeconds);
  // The size limit is kept by Collect, which only sees the body of a reply
  // that passed the status check: an error page larger than the limit is
  // still reported by its status.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Without this, libcurl would not call Progress, and the cancel flag would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    result.ok = true;
    return result;
  }
  // Part of the file may have arrived before the failure; the caller must not take it for the
  // whole.
  result.body.clear();
  result.cancelled = code == CURLE_ABORTED_BY_CALLBACK;
  result.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Asked first because libcurl reports only a write error here, which says nothing of the limit.
  result.reason = result.tooLarge
                      ? "The update server sent more than the " + std::to_string(limits.maxBytes) +
                            " bytes expected for " + url + "."
                      : FailureReason(code, status, url, result.error);
  return result;
}
