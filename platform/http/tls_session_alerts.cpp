#include "platform/http/tls_session_alerts.h"

#include <dlfcn.h>

#include <mutex>
#include <unordered_map>

namespace {

std::mutex watched_mutex;
std::unordered_map<gnutls_session_t, std::string*>& Watched() {
  static auto* watched = new std::unordered_map<gnutls_session_t, std::string*>();
  return *watched;
}

// What a client that refuses our certificate says, or "" for none or the
// closing notice. (GnuTLS keeps no alert that arrives during a TLS 1.3
// handshake.)
std::string ReceivedAlert(gnutls_session_t session) {
  const gnutls_alert_description_t alert = gnutls_alert_get(session);
  if (alert == GNUTLS_A_CLOSE_NOTIFY) return std::string();
  const char* name = gnutls_alert_get_name(alert);
  return name ? name : "alert " + std::to_string(static_cast<int>(alert));
}

using Deinit = void (*)(gnutls_session_t);

}  // namespace

namespace tls_session_alerts {

void Watch(gnutls_session_t session, std::string* alert) {
  std::lock_guard<std::mutex> lock(watched_mutex);
  Watched()[session] = alert;
}

void Unwatch(gnutls_session_t session, const std::string* alert) {
  std::lock_guard<std::mutex> lock(watched_mutex);
  const auto found = Watched().find(session);
  if (found != Watched().end() && found->second == alert) Watched().erase(found);
}

}  // namespace tls_session_alerts

// The library's calls come here first (a program's own definition goes
// before its libraries'); GnuTLS's own follows.
extern "C" void gnutls_deinit(gnutls_session_t session) {
  static const auto free_session = reinterpret_cast<Deinit>(dlsym(RTLD_NEXT, "gnutls_deinit"));
  if (session != nullptr) {
    std::lock_guard<std::mutex> lock(watched_mutex);
    const auto found = Watched().find(session);
    if (found != Watched().end()) {
      *found->second = ReceivedAlert(session);
      Watched().erase(found);
    }
  }
  free_session(session);
}
