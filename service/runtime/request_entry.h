#pragma once
// The last-resort reply of the request entry, and the test of a local peer.
#include <string>
#include <string_view>

class HttpReply;
class HttpRequest;

// "<html><body><h3>" + title + "</h3><p>" + detail + "</body></html>", both escaped.
std::string ErrorPageHtml(std::string_view title, std::string_view detail);
// Appends the "Internal server error." page to the reply; status and headers stay.
void WriteInternalErrorPage(HttpReply& reply);
// True for a loopback peer: 127.0.0.0/8, ::1, and IPv4 loopback mapped into IPv6.
bool IsLoopbackPeer(const std::string& address);
// True when the request's Origin (or, without one, its Referer) names
// another host than its Host header; false when it sends neither.
bool IsCrossSiteRequest(const HttpRequest& request, bool https);
