#pragma once
// What a page or action handler works with: the request state of the
// dispatcher, the HTTP request and reply, the pooled connection and the
// session; and the steps every page and every action shares (the page
// template with its hidden inputs, the download reply, the strict reading of
// action parameters). Handlers are plain functions of it, so they run in
// tests without a socket.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/dates.h"
#include "platform/http/template_parser.h"
#include "service/runtime/request_data.h"
#include "service/runtime/web_branches.h"

class HttpReply;
class HttpRequest;
class HttpValues;
class QuillbookDbConnection;
class WebSession;

class WebRequest {
 public:
  explicit WebRequest(DispatchState& state);

  DispatchState& state;
  TRequestData& data;
  HttpRequest& request;
  HttpReply& reply;
  QuillbookDbConnection& db;

  // The request parameters: the posted body's pairs followed by the query's.
  const HttpValues& Params() const;
  // The session; null only before the logged-in point.
  WebSession* Session() const;
  // A session flag ("pm_..."), false without a session.
  bool Flag(const std::string& name) const;
  // A value of the settings cache ("" when not stored).
  std::string Config(const std::string& name) const;

  // ---- Pages ----
  // The name of the page being shown ("" for the first-time and error pages).
  std::string pageName;
  // The hidden inputs that go into "firstb": the session input when cookies
  // are not allowed, then the page input (when pageName is set); a page may
  // append inputs of its own.
  std::string hiddenInputs;
  // The page's template with the common values set (a missing file raises
  // "File not found: " + path).
  TemplateParser OpenPage(const std::string& templateFile);
  // Sets "firstb" to the hidden inputs and writes the output to the reply.
  void WritePage(TemplateParser& page);
  // A file as the answer: type, "Cache-Control" "maxage=1", attachment name,
  // the content; no timing comment.
  void SendDownload(const std::string& contentType, const std::string& fileName, std::string_view content);

  // ---- Actions ----
  // The value as posted or given in the address (still URL-encoded), not
  // consumed.
  std::string Raw(const std::string& name) const;
  // Marks a parameter as used by the action: the redirect leaves it out.
  void Consume(const std::string& name);
  // URL-decoded text; consumed.
  std::string Text(const std::string& name);
  // A signed 64-bit decimal id; EConvertError when missing or malformed.
  std::int64_t Id(const std::string& name);
  // A signed 32-bit integer; EConvertError when missing or malformed.
  std::int32_t Int(const std::string& name);
  // An integer, or the default when missing or not a number; never raises.
  std::int64_t IntDef(const std::string& name, std::int64_t defaultValue);
  // A number as a user types it (ParseNumber); EConvertError when none.
  double Number(const std::string& name);
  // A year-month-day date (ParseYmd with the default); EConvertError for an
  // impossible date.
  TDateTime Date(const std::string& name, TDateTime defaultDate);
  // Ids joined by "." (ParseIdList); never raises.
  std::vector<std::int64_t> IdList(const std::string& name);
  // The action's result: stored as ActionResult and reported (a non-zero
  // code is logged and shown as an ERR message).
  void Report(int code);
  // An OK or INFO message of the action.
  void Message(int type, const std::string& text);
};

using WebHandler = std::function<void(WebRequest&)>;
// Page name -> handler, action name -> handler (exact names).
using PageTable = std::map<std::string, WebHandler>;
using ActionTable = std::map<std::string, WebHandler>;

// The pages and actions of the web interface. Each group of pages or actions
// has a function that adds its entries; page_table.cpp and action_table.cpp
// call them all.
PageTable StandardPages();
ActionTable StandardActions();
