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
#include "service/db/setting_names.h"
#include "service/runtime/request_data.h"
#include "service/runtime/web_branches.h"
#include "service/web/session_permissions.h"
#include "service/web/web_messages.h"
#include "service/web/web_page.h"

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
  // What the logged-in user may do (all false without a session).
  const SessionPermissions& Permissions() const { return permissions_; }
  // A value of the settings cache ("" when not stored).
  std::string Config(SettingName name) const;

  // ---- Pages ----
  // The name of the page being shown ("" for the first-time and error pages).
  std::string pageName;
  // The page's template with the common values set (a missing file raises
  // "File not found: " + path).
  WebPage OpenPage(const std::string& templateFile);
  // A hidden input that goes into "firstb" after the session and page inputs.
  void AddHiddenInput(std::string_view name, std::string_view value);
  // Sets "firstb" to the hidden inputs and writes the page to the reply.
  void WritePage(WebPage& page);
  // A file as the answer: type, "Cache-Control" "maxage=1", attachment name,
  // the content; no timing comment.
  void SendDownload(const std::string& contentType, const std::string& fileName, std::string_view content);
  // The answer of an asynchronous request: the script text as it is (the
  // page script reads it as an object), no timing comment.
  void SendAsyncReply(const Js& body);

  // ---- Parameters ----
  // Consumed getters (the redirect leaves the parameter out) raise
  // EConvertError where the conversion is strict; the frame turns that into
  // "One or more action parameters are incorrect or missing.".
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
  // A number (non-zero is true) or "true"/"false" in any case;
  // EConvertError otherwise.
  bool Flag(const std::string& name);
  // Kept getters: read the same way, but the parameter stays in the
  // redirect (it is view state the page after the action needs again).
  std::int64_t KeptId(const std::string& name) const;
  std::int64_t KeptIntDef(const std::string& name, std::int64_t defaultValue) const;
  std::string KeptText(const std::string& name) const;

  // ---- Results ----
  // A result code of a page's own write: a non-zero code is logged and
  // shown as an ERR message. (An action returns its code instead.)
  void Report(int code);
  // An OK or INFO message.
  void Message(int type, const Html& text);

 private:
  SessionPermissions permissions_;
  Html extraHiddenInputs_;
};

// A page draws into the reply; an action returns its result code, which the
// frame reports (0: nothing; otherwise logged and shown as an ERR message).
using PageHandler = std::function<void(WebRequest&)>;
using ActionHandler = std::function<int(WebRequest&)>;

// An entry may name the permission it needs; without it the frame refuses
// with 8 before the handler runs.
struct PageEntry {
  PageHandler run;
  Permission needs = nullptr;
};
struct ActionEntry {
  ActionHandler run;
  Permission needs = nullptr;
};
// Page name -> entry, action name -> entry (exact names).
using PageTable = std::map<std::string, PageEntry>;
using ActionTable = std::map<std::string, ActionEntry>;

struct WebTables {
  PageTable pages;
  ActionTable actions;
};

// The pages and actions of the web interface: each page area registers its
// pages and actions in one function (web_tables.h), and StandardWebTables
// calls them all.
WebTables StandardWebTables();
