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
#include "service/runtime/web_format.h"
#include "service/web/page_template.h"
#include "service/web/session_store.h"

WebRequest::WebRequest(DispatchState& dispatchState)
    : state(dispatchState),
      data(*dispatchState.data),
      request(*dispatchState.data->request),
      reply(*dispatchState.data->reply),
      db(*dispatchState.data->dbConnection),
      permissions_(ReadPermissions(dispatchState.data->session.get())) {}

const HttpValues& WebRequest::Params() const { return request.Params(); }

WebSession* WebRequest::Session() const { return data.session.get(); }

std::string WebRequest::Config(SettingName name) const { return ConfigValue(&db, name); }

WebPage WebRequest::OpenPage(const std::string& templateFile) {
  return WebPage(CreatePageTemplate(state.templatesDir + templateFile, data));
}

void WebRequest::AddHiddenInput(std::string_view name, std::string_view value) {
  extraHiddenInputs_ += HiddenInput(name, value);
}

void WebRequest::WritePage(WebPage& page) {
  Html inputs = SessionHiddenInputHtml(state);
  if (!pageName.empty()) inputs += HiddenInput("page", pageName);
  page.Set("firstb", inputs + extraHiddenInputs_);
  // A placeholder the page left unset breaks its contract with the template;
  // the page contract test reads this line.
  const std::vector<std::string> unset = page.UnsetPlaceholders();
  if (!unset.empty()) {
    std::string names;
    for (const std::string& name : unset) names += (names.empty() ? "" : ",") + name;
    data.Log(LOG_TRACE, "Page " + pageName + " left unset: " + names);
  }
  reply.Write(page.Output());
}

void WebRequest::SendAsyncReply(const Js& body) {
  reply.Write(body.str());
  state.timingComment = false;
}

void WebRequest::SendDownload(const std::string& contentType, const std::string& fileName,
                              std::string_view content) {
  reply.SetHeader("Content-Type", contentType);
  reply.SetHeader("Cache-Control", "maxage=1");
  reply.SetHeader("Content-Disposition", "attachment; filename=" + fileName);
  reply.Write(content);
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

std::int64_t WebRequest::KeptId(const std::string& name) const { return StrToInt64(Raw(name)); }

std::int64_t WebRequest::KeptIntDef(const std::string& name, std::int64_t defaultValue) const {
  return StrToInt64Def(Raw(name), defaultValue);
}

std::string WebRequest::KeptText(const std::string& name) const { return URL_Decode(Raw(name)); }

void WebRequest::Report(int code) {
  state.actionResult = code;
  ReportResult(data, code);
}

void WebRequest::Message(int type, const Html& text) { data.AddMessage(type, text); }
