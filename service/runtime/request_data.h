#pragma once
// The state of one web request: its messages for the page's message boxes,
// its pooled database connection, the logged-in user and the HTTP exchange.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/html.h"
#include "service/db/user.h"
#include "service/runtime/web_env.h"

class HttpReply;
class HttpRequest;
class QuillbookDbConnection;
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
  const WebEnv* env = nullptr;                   // not owned
  std::string sessionId;                          // empty until the logged-in point
  User user;                                      // id -1 while nobody is logged in
  HttpRequest* request = nullptr;                 // the HTTP exchange; not owned
  HttpReply* reply = nullptr;
  // The server session of the request (set by the web side once found or
  // opened; null while there is none). Page writers read its flags.
  std::shared_ptr<WebSession> session;

  void AddMessage(int type, const Html& text);
  // The service's log (nothing without an environment).
  void Log(int level, const std::string& text) const {
    if (env != nullptr) env->Log(level, text);
  }
  LogCallback LogWriter() const { return env != nullptr ? env->log : LogCallback(); }
};

// The form in which a session id appears in the log: the first 8 hex digits
// of its SHA-256 digest (a log reader must not be able to take a session
// over); "" for "".
std::string SessionLogTag(const std::string& sessionId);
