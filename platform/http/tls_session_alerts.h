#pragma once
// The alert a TLS client sent before its connection ended. libmicrohttpd
// frees a connection's TLS session before it reports the connection's
// close, where the alert is wanted: a session watched here has its last
// alert read just before it is freed (this file takes the place of the
// library's gnutls_deinit, and calls it), never after.
#include <gnutls/gnutls.h>

#include <string>

namespace tls_session_alerts {

// Until the session is freed or Unwatch, its alert goes to *alert when it
// is freed ("" for none or the closing notice). The caller keeps *alert.
void Watch(gnutls_session_t session, std::string* alert);
// Stops watching the session, if it is still watched for *alert (the
// session may be freed already: it is only a key here).
void Unwatch(gnutls_session_t session, const std::string* alert);

}  // namespace tls_session_alerts
