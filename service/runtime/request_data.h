#pragma once
// The state of one web request: its messages for the page's message boxes,
// its pooled database connection, the logged-in user and the HTTP exchange.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/html.h"
#include "service/db/user.h"

class HttpReply;
class HttpRequest;
class QuillbookDbConnection;
class TQuillbookDM;
class WebSession;

enum WebMessageType : uint8_t {
  WEBMSG_OK = 1,
  WEBMSG_INFO = 2,
  WEBMSG_ERR = 3,
};

struct TWebMessage {
  TWebMessage(int type, Html text) : type(static_cast<uint8_t>(type)), text(std::move(text)) {}
  uint8_t type;
  Html text;
};

struct TRequestData {
  std::vector<TWebMessage> messages;
  QuillbookDbConnection* dbConnection = nullptr;  // pooled; not owned
  TQuillbookDM* module = nullptr;                 // not owned
  std::string sessionId;                          // empty until the logged-in point
  User user;                                      // id -1 while nobody is logged in
  HttpRequest* request = nullptr;                 // the HTTP exchange; not owned
  HttpReply* reply = nullptr;
  // The server session of the request (set by the web side once found or
  // opened; null while there is none). Page writers read its flags.
  std::shared_ptr<WebSession> session;

  void AddMessage(int type, const Html& text);
  // Code 0: nothing. Otherwise the level-5 line "session: <id> error: <text>"
  // and an ERR message with the code's text.
  void ReportResult(int code);
};

// The form in which a session id appears in the log: the first 8 hex digits
// of its SHA-256 digest (a log reader must not be able to take a session
// over); "" for "".
std::string SessionLogTag(const std::string& sessionId);

// The user text of a result code of the database layer.
std::string ResultCodeText(int code);

// "<div class='msgbox_OK|INFO|ERR'>" + text + "</div>" for each message.
Html WebMessagesHtml(const TRequestData& data);
