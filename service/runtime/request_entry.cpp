// Request entry: every request of the HTTP server arrives here.
#include "service/runtime/request_entry.h"

#include <arpa/inet.h>
#include <cxxabi.h>

#include <cstring>

#include "common/errors.h"
#include "common/log_support.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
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

bool TQuillbookDM::CheckRequest(const HttpRequest& request, HttpReply& reply) {
  if (!config->OnlyLocal || IsLoopbackPeer(request.PeerAddr())) return false;
  reply.Write("Access Denied");
  return true;
}

void TQuillbookDM::DataReceived(HttpRequest& request, HttpReply& reply) {
  // The server has read the whole body into the request's values already.
  if (CheckRequest(request, reply)) return;
  try {
    ProcessRequest(request, reply);
  } catch (const std::exception& e) {
    LogException(e, LogWriter());
    WriteInternalErrorPage(reply);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    LogException(Exception(std::string("object ") + (type ? type->name() : "unknown")), LogWriter());
    WriteInternalErrorPage(reply);
  }
}

void TQuillbookDM::ProcessRequest(HttpRequest& request, HttpReply& reply) {
  DispatchRequest(request, reply, pool.get());
}
