/*
 * Gives a page handler or an action one view of its request: rights, database, parameters and
 * reply. Reading a parameter mostly consumes it: its name goes into state.consumedNames, and
 * WebFront::WriteActionRedirect leaves those names out of the redirect address, while the Kept
 * readers and Raw let it travel on. A page handler fills a template from OpenPage and hands it to
 * WritePage, or answers with Send.
 */
#include "service/web/web_request.h"

#include <limits>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/web/web_messages.h"
#include "common/log_support.h"
#include "service/web/page_template.h"
#include "service/web/session_store.h"

// dispatchState must outlive this object, which keeps references into it, and its data,
// dbConnection, request and reply must not be null.
WebRequest::WebRequest(DispatchState& dispatchState, RefusedForm refusedForm)
    : state(dispatchState),
      data(*dispatchState.data),
      db(*dispatchState.data->dbConnection),
      request_(*dispatchState.data->request),
      reply_(*dispatchState.data->reply),
      permissions_(ReadPermissions(dispatchState.data->session.get())),
      refusedForm_(std::move(refusedForm)) {}

const User& WebRequest::CurrentUser() const { return data.user; }

WebSession* WebRequest::Session() const { return data.session.get(); }

const WebEnv& WebRequest::Env() const { return *data.env; }

const DisplayFormats& WebRequest::Formats() {
  if (!formats_) formats_ = DisplayFormats::Of(&db);
  return *formats_;
}

std::string WebRequest::Config(SettingName name) const { return ConfigValue(&db, name); }

void WebRequest::Log(int level, const std::string& text) const { data.Log(level, text); }

LogCallback WebRequest::LogWriter() const { return data.LogWriter(); }

bool WebRequest::IsAsync() const { return state.async; }

int WebRequest::ActionResult() const { return state.actionResult; }

const HttpValues& WebRequest::Params() const { return request_.Params(); }

WebPage WebRequest::OpenPage(const std::string& templateFile) {
  return WebPage(CreatePageTemplate(Env().templatesDir + templateFile, data));
}

void WebRequest::AddHiddenInput(std::string_view name, std::string_view value) {
  extraHiddenInputs_ += HiddenInput(name, value);
}

void WebRequest::WritePage(WebPage& page) {
  // Filling a page of megabytes takes a moment the stop of the service
  // does not wait for.
  db.ThrowIfInterrupted();
  Html inputs = SessionHiddenInputHtml(state);
  // The first-time page and the page-not-found page are written with pageName still empty, so
  // their forms carry no "page" input.
  if (!pageName.empty()) inputs += HiddenInput("page", pageName);
  // Set before the check below, which could otherwise list "firstb" as unset.
  page.Set("firstb", inputs + extraHiddenInputs_);
  // A placeholder the page left unset breaks its contract with the template;
  // the page contract test reads this line.
  const std::vector<std::string> unset = page.UnsetPlaceholders();
  if (!unset.empty()) {
    std::string names;
    for (const std::string& name : unset) names += (names.empty() ? "" : ",") + name;
    Log(LOG_TRACE, "Page " + pageName + " left unset: " + names);
  }
  reply_.Write(page.TakeOutput());
}

const RefusedForm* WebRequest::FormToShowAgain() const {
  // An empty pageName is ruled out first: a refused form that holds nothing could have an empty
  // page too and would then match it.
  return !pageName.empty() && refusedForm_.page == pageName ? &refusedForm_ : nullptr;
}

void WebRequest::Send(const Content& content, const Disposition& disposition) {
  // The body first: a file that cannot be opened leaves the headers alone.
  if (content.file.empty()) {
    reply_.Write(content.bytes);
  } else {
    reply_.SendFile(content.file, true);
  }
  // WebFront::HandlePage has set text/html and no-store before the page runs. The type is set anew
  // for any content, the caching only for a named attachment.
  reply_.SetHeader("Content-Type", content.type);
  if (!disposition.attachmentName.empty()) {
    reply_.SetHeader("Cache-Control", "maxage=1");
    reply_.SetHeader("Content-Disposition", "attachment; filename=" + disposition.attachmentName);
  }
  state.timingComment = false;
}

std::string WebRequest::Raw(const std::string& name) const { return Params().GetValue(name); }

void WebRequest::Consume(const std::string& name) { state.consumedNames.push_back(name); }

std::string WebRequest::Text(const std::string& name) {
  std::string value = URL_Decode(Raw(name));
  Consume(name);
  return value;
}

std::int64_t WebRequest::Id(const std::string& name) {
  // Converted before it is consumed: if the conversion throws, the name is not recorded. The
  // readers below keep the same order.
  const std::int64_t value = StrToInt64(Raw(name));
  Consume(name);
  return value;
}

std::int32_t WebRequest::Int(const std::string& name) {
  const std::int32_t value = StrToInt(Raw(name));
  Consume(name);
  return value;
}

std::int64_t WebRequest::IntDef(const std::string& name, std::int64_t defaultValue) {
  const std::int64_t value = StrToInt64Def(Raw(name), defaultValue);
  Consume(name);
  return value;
}

double WebRequest::Number(const std::string& name) {
  const double value = ParseNumber(URL_Decode(Raw(name)));
  Consume(name);
  return value;
}

TDateTime WebRequest::Date(const std::string& name, TDateTime defaultDate) {
  const TDateTime value = ParseYmd(URL_Decode(Raw(name)), defaultDate);
  Consume(name);
  return value;
}

std::vector<std::int64_t> WebRequest::IdList(const std::string& name) {
  std::vector<std::int64_t> ids;
  ParseIdList(URL_Decode(Raw(name)), ids);
  Consume(name);
  return ids;
}

bool WebRequest::Flag(const std::string& name) {
  const bool value = StrToBool(URL_Decode(Raw(name)));
  Consume(name);
  return value;
}

// Not consumed: after an action has read id=7 this way the redirect can still carry id=7, where Id
// would have dropped it.
std::int64_t WebRequest::KeptId(const std::string& name) const { return StrToInt64(Raw(name)); }

std::int64_t WebRequest::KeptIntDef(const std::string& name, std::int64_t defaultValue) const {
  return StrToInt64Def(Raw(name), defaultValue);
}

std::string WebRequest::KeptText(const std::string& name) const { return URL_Decode(Raw(name)); }

void WebRequest::Report(int code) {
  // Overwrites the code of an earlier call, while the messages add up. WebFront::RunAction reports
  // an action's return value last, so that value is the one that stays.
  state.actionResult = code;
  ReportResult(data, code);
}

void WebRequest::Message(int type, const Html& text) { data.AddMessage(type, text); }

// Only records the wish: WriteActionRedirect then puts formPage in the address in place of the
// posted page and keeps the named fields with the session. A second call replaces the first.
void WebRequest::ShowFormAgain(const std::string& formPage, std::vector<std::string> fieldNames) {
  state.formPage = formPage;
  state.formFields = std::move(fieldNames);
}
