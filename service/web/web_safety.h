#pragma once
// What keeps secrets and outside text where they belong: password fields
// masked in the parameter log and never carried into a redirect address,
// outside text made harmless in log lines, and the address of a redirect
// built only from a plausible host and an encoded target.
#include <string>
#include <string_view>

class HttpRequest;
class HttpValues;
struct TRequestData;

// Any case: "importdata", a name that holds "passw" or "pwd", and a session
// id under another name than "session" ("sid", "sessionid", ...).
bool IsSecretParam(std::string_view name);
enum class SecretPair {
  None,
  Field,      // a secret field by its name (IsSecretParam)
  SessionId,  // the request's own session id, whatever its name
};
// What a pair of the request (its value as it arrived, still encoded) keeps
// from an address and a log line, given the request's session id ("" while
// there is none). Its own id is told in any case and encoding, and before
// the name: a post from elsewhere may name it as it likes.
SecretPair SecretOfPair(std::string_view name, std::string_view value, const std::string& sessionId);
// The parameters as "name=value&..." with the values of secret fields
// replaced by "***", and a session id (the "session" pair's, or the
// request's own under any name) by its log tag.
std::string MaskedParamsText(const HttpValues& params, const std::string& sessionId);
// The return address of the login (a query text) as the redirect may carry
// it: without the pairs of secret fields, without an old "session" pair (it
// would outvote the new session id that the redirect puts first), and
// without the pairs that ask a page for a file: a download answering the
// redirect would leave the browser on the spent login form, so the login
// lands on the download's page instead.
std::string CarriedReturnUrl(std::string_view query);
// Outside text for a log line: control characters as \xNN, so a name or path
// cannot forge lines.
std::string LogSafe(std::string_view text);
// Bytes that must not stand raw in a Location header (control characters,
// blanks, "#", bytes >= 0x80) percent-encoded.
std::string EncodeForLocation(std::string_view target);
// The target ("/..." of this service) for "Location", as a relative
// reference (RFC 9110): the browser keeps the scheme, host and port it used,
// and nothing the client sent (its Host header) reaches the reply.
std::string RedirectUrl(const TRequestData& data, const std::string& target);
