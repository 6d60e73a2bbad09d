#include "service/web/web_request.h"

#include <limits>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/runtime/web_format.h"
#include "service/web/page_template.h"
#include "service/web/session_store.h"

WebRequest::WebRequest(DispatchState& dispatchState)
    : state(dispatchState),
      data(*dispatchState.data),
      request(*dispatchState.data->request),
      reply(*dispatchState.data->reply),
      db(*dispatchState.data->dbConnection) {}

const HttpValues& WebRequest::Params() const { return request.Params(); }

WebSession* WebRequest::Session() const { return data.session.get(); }

bool WebRequest::Flag(const std::string& name) const { return SessionFlag(data, name); }

std::string WebRequest::Config(const std::string& name) const { return ConfigValue(&db, name); }

TemplateParser WebRequest::OpenPage(const std::string& templateFile) {
  TemplateParser page = CreatePageTemplate(state.templatesDir + templateFile, data);
  hiddenInputs = SessionHiddenInput(state);
  if (!pageName.empty()) hiddenInputs += "<input type='hidden' name='page' value='" + HtmlEscape(pageName) + "'>\r\n";
  return page;
}

void WebRequest::WritePage(TemplateParser& page) {
  page.SetValue("firstb", hiddenInputs);
  reply.Write(page.Output());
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

void WebRequest::Report(int code) {
  state.actionResult = code;
  data.ReportResult(code);
}

void WebRequest::Message(int type, const std::string& text) { data.AddMessage(type, text); }
