// Request entry: every request of the HTTP server arrives here.
#include "service/runtime/request_entry.h"

#include <arpa/inet.h>
#include <cxxabi.h>

#include <cstdint>
#include <cstring>

#include "common/errors.h"
#include "common/log_support.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "service/db/exceptions.h"
#include "service/db/pool.h"
#include "service/runtime/quillbook_dm.h"

std::string ErrorPageHtml(std::string_view title, std::string_view detail) {
  return "<html><body><h3>" + HtmlEscape(title) + "</h3><p>" + HtmlEscape(detail) + "</body></html>";
}

void WriteInternalErrorPage(HttpReply& reply) {
  reply.Write(ErrorPageHtml("Internal server error.", "See error log for details."));
}

bool IsLoopbackPeer(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

namespace {

// "h:81" of "http://user@h:81/path?x": the host and port an Origin or a
// Referer names, without a default port.
std::string SourceHostPort(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string();
  const std::string_view scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host(rest);
  if (SameTextNoCase(scheme, "http") && EndsWith(host, ":80")) host.resize(host.size() - 3);
  if (SameTextNoCase(scheme, "https") && EndsWith(host, ":443")) host.resize(host.size() - 4);
  return host;
}

std::string HostWithoutDefaultPort(std::string host, bool https) {
  const std::string_view port = https ? ":443" : ":80";
  if (EndsWith(host, port)) host.resize(host.size() - port.size());
  return host;
}

// "/path page=name" of a request, for the log.
std::string RequestNamed(const HttpRequest& request) {
  std::string page = request.Params().GetValue("page");
  if (page.empty()) page = request.QueryValue("page");
  return request.Path() + (page.empty() ? "" : " page=" + page);
}

std::string InterruptedOutcome(bool stored, bool sent) {
  if (stored) return sent ? ", after it stored a change: it keeps its answer"
                          : ", after it stored a change: its answer did not go out, the connection closed first";
  return sent ? ", answered 503" : ", its 503 did not go out: the connection closed first";
}

}  // namespace

bool IsCrossSiteRequest(const HttpRequest& request, bool https) {
  std::string source = request.GetHeader("Origin");
  if (source.empty()) source = request.GetHeader("Referer");
  // Clients that send neither (scripts, old browsers) are not told apart.
  if (source.empty()) return false;
  // "null": a sandboxed frame, a file or a redirect across sites.
  const std::string host = SourceHostPort(source);
  return host.empty() || !SameTextNoCase(host, HostWithoutDefaultPort(request.Host(), https));
}

HttpServer::ReplyHeaders TQuillbookDM::FramingHeaders() const {
  // No page of ours is ever shown inside another site's frame.
  HttpServer::ReplyHeaders headers = {{"X-Frame-Options", "DENY"},
                                      {"Content-Security-Policy", "frame-ancestors 'none'"}};
  if (https) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

bool TQuillbookDM::CheckRequest(const HttpRequest& request, HttpReply& reply) {
  const std::string& method = request.Method();
  if (method != "GET" && method != "HEAD" && method != "POST") {
    reply.SetStatus(405, "Method Not Allowed");
    reply.SetHeader("Allow", "GET, HEAD, POST");
    reply.SetHeader("Content-Type", "text/html; charset=utf-8");
    reply.Write(ErrorPageHtml("Method not allowed.", "This server answers GET, HEAD and POST only."));
    return true;
  }
  if (config->OnlyLocal && !IsLoopbackPeer(request.PeerAddr())) {
    reply.Write("Access Denied");
    return true;
  }
  // A form of another site must not act here in the user's name (nor log
  // the browser in to an account of the other site's choosing).
  if (method == "POST" && IsCrossSiteRequest(request, https)) {
    reply.SetStatus(403, "Forbidden");
    reply.SetHeader("Content-Type", "text/html; charset=utf-8");
    reply.Write(ErrorPageHtml("Request refused.", "The form was sent from another site."));
    std::string source = request.GetHeader("Origin");
    if (source.empty()) source = request.GetHeader("Referer");
    WriteLog(LOG_WARNING, "Cross-site POST refused, from: " + source);
    return true;
  }
  return false;
}

void TQuillbookDM::DataReceived(HttpRequest& request, HttpReply& reply) {
  // The server has read the whole body into the request's values already,
  // and CheckRequest has passed its head.
  const std::uint64_t writesBefore = WritesCommittedOnThisThread();
  try {
    ProcessRequest(request, reply);
  } catch (const EInterrupted&) {
    // Said once below, as for every request the stop interrupts.
  } catch (const std::exception& e) {
    LogException(e, LogWriter());
    WriteInternalErrorPage(reply);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    LogException(Exception(std::string("object ") + (type ? type->name() : "unknown")), LogWriter());
    WriteInternalErrorPage(reply);
  }
  // The stop interrupted the database under it: whatever the request
  // wrote was rolled back, so it is turned away as the stop turns away
  // what waits, and its client knows nothing was stored. One that
  // committed a write keeps its own answer. Whatever the page made of its
  // failed statements (an error page, a result code), this decides.
  if (pool && pool->Interrupted() && !reply.Parked()) {
    const bool stored = WritesCommittedOnThisThread() != writesBefore;
    if (!stored) reply.TurnAway();
    // The stop's own work, a warning; said once the answer's fate is known,
    // so that an answer the connection's end kept from its client is not
    // said to have gone out.
    reply.WhenSent([log = LogWriter(), request = RequestNamed(request), stored](bool sent) {
      log(LOG_WARNING, "Request interrupted by the stop of the service: " + request + InterruptedOutcome(stored, sent));
    });
  }
}

void TQuillbookDM::ProcessRequest(HttpRequest& request, HttpReply& reply) {
  DispatchRequest(request, reply, pool.get());
}
