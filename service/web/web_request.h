#pragma once
// What a page or action handler works with, and all it works with: the
// logged-in user, the session and its permissions, the service's
// environment, the pooled connection, the display formats and the log; and
// the steps every page and every action shares (the page template with its
// hidden inputs, the answers that are not a page, the strict reading of
// action parameters, the messages). Handlers are plain functions of it, so
// they run in tests without a socket.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dates.h"
#include "platform/http/js_writer.h"
#include "platform/http/template_parser.h"
#include "service/db/configured_formats.h"
#include "service/db/setting_names.h"
#include "service/runtime/request_data.h"
#include "service/runtime/web_branches.h"
#include "service/web/entry_needs.h"
#include "service/web/refused_form.h"
#include "service/web/session_permissions.h"
#include "service/web/web_messages.h"
#include "service/web/web_page.h"

class HttpReply;
class HttpRequest;
class HttpValues;
class QuillbookDbConnection;
class WebSession;

// What an answer that is not a page carries: its type and its bytes, or a
// private file that is sent from disk and removed from its folder as soon
// as the reply holds it open. The bytes are written during the Send call.
struct Content {
  std::string type;        // "Content-Type"
  std::string_view bytes;  // the body (when no file is named)
  std::string file;        // a private file as the body ("": the bytes)

  static Content Bytes(std::string type, std::string_view bytes) { return {std::move(type), bytes, {}}; }
  static Content File(std::string type, std::string path) { return {std::move(type), {}, std::move(path)}; }
  // The answer of an asynchronous request: the script text as it is (the
  // page script reads it as an object), with the page's type.
  static Content Script(const Js& body) { return Bytes("text/html; charset=utf-8", body.str()); }
};

// How the browser takes the content: shown as it is, or saved under a name
// ("Content-Disposition: attachment; filename=...", kept a second at most:
// "Cache-Control: maxage=1").
struct Disposition {
  std::string attachmentName;  // "": shown as it is, with the page's cache rules

  static Disposition Shown() { return {}; }
  static Disposition Attachment(std::string fileName) { return {std::move(fileName)}; }
};

class WebRequest {
 public:
  // refusedForm: what the session kept of a refused form for the page
  // after its redirect (the page frame hands it over; see FormToShowAgain).
  explicit WebRequest(DispatchState& state, RefusedForm refusedForm = {});

  // The frame's state of the request: only the frame (web_front.cpp) and
  // the statistics and reports pages, until they take the members below,
  // reach into these.
  DispatchState& state;
  TRequestData& data;
  // The request's pooled connection (its current user is CurrentUser()).
  QuillbookDbConnection& db;

  // ---- Who asks and where ----
  // The logged-in user (id -1 before the logged-in point).
  const User& CurrentUser() const;
  // The session; null only before the logged-in point.
  WebSession* Session() const;
  // What the logged-in user may do (all false without a session).
  const SessionPermissions& Permissions() const { return permissions_; }
  // The service around the web side: its folders, scheme and port, the log
  // and the wake-up of the e-mail work. The same for every request.
  const WebEnv& Env() const;
  // How dates, decimals and money are written; read from the settings on
  // first use and kept for the rest of the request.
  const DisplayFormats& Formats();
  // A value of the settings cache ("" when not stored).
  std::string Config(SettingName name) const;
  // The service's log.
  void Log(int level, const std::string& text) const;
  LogCallback LogWriter() const;
  // The request asks for an asynchronous reply ("async" non-zero).
  bool IsAsync() const;
  // In a page: the code the request's action ended with (0 without one).
  int ActionResult() const;
  // The request parameters: the posted body's pairs followed by the query's.
  const HttpValues& Params() const;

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
  // The fields of this page's form as this user typed them, when his own
  // post of it was refused just before and its redirect led here
  // (ShowFormAgain); null on any other showing of the page, so that an
  // address from elsewhere never fills a form.
  const RefusedForm* FormToShowAgain() const;

  // ---- Answers that are not a page ----
  // The content as the whole answer, without the timing comment of pages.
  // A file that cannot be opened raises std::runtime_error before any
  // header is set, so the error page is not sent as the download.
  void Send(const Content& content, const Disposition& disposition = Disposition::Shown());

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
  // An action whose write was refused: the redirect goes to the page of
  // the form it came from, not to the posted "page", and the session keeps
  // the posted fields that form has (fieldNames; a password left out) for
  // that page, which shows the form again with what was typed beside the
  // refusal's message.
  void ShowFormAgain(const std::string& formPage, std::vector<std::string> fieldNames);
  // A message of the page's message boxes (OK, INFO or ERR).
  void Message(int type, const Html& text);

 private:
  HttpRequest& request_;
  HttpReply& reply_;
  SessionPermissions permissions_;
  std::optional<DisplayFormats> formats_;
  Html extraHiddenInputs_;
  RefusedForm refusedForm_;
};

// A page draws into the reply; an action returns its result code, which the
// frame reports (0: nothing; otherwise logged and shown as an ERR message).
using PageHandler = std::function<void(WebRequest&)>;
using ActionHandler = std::function<int(WebRequest&)>;

// Every entry states what it needs of the user (entry_needs.h): the frame
// refuses with 8 before the handler runs when a needed permission is missing.
struct PageEntry {
  PageHandler run;
  Needs needs;
};
struct ActionEntry {
  ActionHandler run;
  Needs needs;
};
// Page name -> entry, action name -> entry (exact names).
using PageTable = std::map<std::string, PageEntry>;
using ActionTable = std::map<std::string, ActionEntry>;

struct WebTables {
  PageTable pages;
  ActionTable actions;

  void AddPage(const std::string& name, PageHandler run, Needs needs) {
    pages.insert_or_assign(name, PageEntry{std::move(run), needs});
  }
  void AddAction(const std::string& name, ActionHandler run, Needs needs) {
    actions.insert_or_assign(name, ActionEntry{std::move(run), needs});
  }
};

// The pages and actions of the web interface: each page area registers its
// pages and actions in one function (web_tables.h), and StandardWebTables
// calls them all.
WebTables StandardWebTables();
