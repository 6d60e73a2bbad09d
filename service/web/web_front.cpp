#include "service/web/web_front.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/errors.h"
#include "common/hashing_turns.h"
#include "common/log_support.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/db/exceptions.h"
#include "service/db/result_codes.h"
#include "service/db/setting_names.h"
#include "service/runtime/request_data.h"
#include "service/web/page_template.h"
#include "service/web/refused_form.h"
#include "service/web/web_messages.h"
#include "service/web/web_safety.h"

namespace {

// A longer redirect address is cut at the last parameter that fits: some
// clients and proxies refuse longer ones.
const size_t kMaxRedirectTarget = 4096;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

WebFront::WebFront(const HttpServerOptions& limits)
    : failedLogins(limits.failed_logins_per_pause, limits.failed_login_pause, limits.guess_memory,
                   limits.LongestHeldAnswer()),
      passwordChecks(PasswordChecks::LimitsFrom(limits),
                     [this](const std::string& address) { return failedLogins.Guessing(address); }),
      retryAfter_(limits.retry_after) {
  // Every hash of the process (logins, password changes) keeps within the
  // front door's budget for them.
  HashingTurns::Shared().SetSlots(HashingTurns::SlotsWithin(limits.hashing_budget_bytes));
  WebTables tables = StandardWebTables();
  pages = std::move(tables.pages);
  actions = std::move(tables.actions);
  if (const char* keepAlive = std::getenv("PLANDORU_SESSION_KEEPALIVE")) {
    const std::int64_t seconds = StrToInt64Def(keepAlive, 0);
    if (seconds > 0 && seconds <= 86400) sessionKeepAlive = static_cast<int>(seconds);
  }
}

std::unique_ptr<WebBranches> MakeWebBranches(const HttpServerOptions& limits) {
  return std::make_unique<WebFront>(limits);
}

void WebFront::HandleAction(DispatchState& state) {
  TRequestData& data = *state.data;
  data.dbConnection->TakeChangedPasswords();  // nothing of an earlier request counts here
  try {
    RunAction(state);
  } catch (const EInterrupted&) {
    // The stop's: the request entry logs it and answers for it.
  } catch (const EConvertError& e) {
    LogException(e, data.LogWriter());
    data.AddMessage(WEBMSG_ERR, Html::Literal("One or more action parameters are incorrect or missing."));
  } catch (const std::exception& e) {
    LogException(e, data.LogWriter());
    data.AddMessage(WEBMSG_ERR, Html::Literal("An internal error occured while performing the requested action."));
  }
  // A new password logs its user out everywhere else: whoever knew the old
  // one keeps no session. The session that set it stays.
  for (const std::int64_t userId : data.dbConnection->TakeChangedPasswords()) {
    sessions_.CloseUserSessions(userId, state.sessionId);
  }
}

void WebFront::RunAction(DispatchState& state) {
  if (state.actionName.empty()) return;
  auto action = actions.find(state.actionName);
  if (action == actions.end()) return;
  WebRequest request(state);
  const ActionEntry& entry = action->second;
  if (!entry.needs.Allows(request.Permissions())) {
    request.Report(ResultCode::AccessDenied);
    return;
  }
  request.Report(entry.run(request));
}

void WebFront::WriteActionRedirect(DispatchState& state) {
  TRequestData& data = *state.data;
  const HttpValues& params = data.request->Params();
  std::string target = "/";
  const auto append = [&target](const std::string& pair) {
    if (target.size() + 1 + pair.size() > kMaxRedirectTarget) return;
    target += target == "/" ? "?" : "&";
    target += pair;
  };
  if (!state.formPage.empty()) append("page=" + URL_Encode(state.formPage));
  for (size_t i = 0; i < params.GetItemCount(); ++i) {
    const std::string& name = params.GetItemName(i);
    if (name == "act" || Contains(state.consumedNames, name)) continue;
    if (name == "page" && !state.formPage.empty()) continue;
    const std::string& value = params.GetItemValue(i);
    // A secret never travels in an address, whatever the action consumed;
    // the frame's own "session" pair does, where cookies are off.
    if (!SameTextNoCase(name, "session") && SecretOfPair(name, value, state.sessionId) != SecretPair::None) continue;
    append(URL_Encode(name) + "=" + URL_Encode(value));
  }
  // A refused form's fields go with this user's session, not in the
  // address: only his own refused post fills the form again.
  RefusedForm refusedForm;
  if (!state.formPage.empty()) refusedForm = KeepRefusedForm(state.formPage, state.formFields, params);
  if (data.session) data.session->StoreMessages(data.messages, std::move(refusedForm));
  const std::string url = RedirectUrl(data, target);
  data.reply->SetHeader("Location", url);
  data.reply->Status("303 See other");
  data.reply->Write("Redirect to: " + url);
}

void WebFront::HandlePage(DispatchState& state) {
  TRequestData& data = *state.data;
  if (state.actionName.empty()) state.actionResult = 0;
  RefusedForm refusedForm;
  if (data.session) refusedForm = data.session->RestoreMessages(data);
  // Said here, after the refusal's own messages, for both reasons a form
  // comes back short: a text that did not fit is known when the form is
  // kept, a form that gave way to newer ones of any session only now.
  if (refusedForm.gaveWay) {
    data.AddMessage(WEBMSG_INFO, Html::Literal("The form could not be kept: please type it again."));
  } else if (refusedForm.cut) {
    data.AddMessage(WEBMSG_INFO, Html::Literal("Not all that was typed could be kept: the form shows it cut short."));
  }
  data.reply->SetHeader("Cache-Control", "no-cache, no-store, must-revalidate");
  data.reply->SetHeader("Content-Type", "text/html; charset=utf-8");
  // One consistent snapshot without the write lock: pages run side by side,
  // and a page that writes goes through the write runner.
  const int result = data.dbConnection->RunRead([&] { RunPage(state, refusedForm); });
  ReportResult(data, result);
  if (result != 0) WriteErrorPage(state);
}

void WebFront::WriteErrorPage(DispatchState& state) {
  TRequestData& data = *state.data;
  WebPage page(::CreatePageTemplate(data.env->templatesDir + "errorpage.htm", data));
  page.Set("firstb", SessionHiddenInputHtml(state));
  page.Set("errtitle", Html::Literal("Error"));
  page.Set("backurl", BackUrl(*data.request));
  data.reply->Write(page.TakeOutput());
}

bool WebFront::FirstTimePageDue(WebRequest& request) {
  if (StrToInt64Def(request.Config(Setting::InitDone), 0) != 0) return false;
  if (StrToInt64Def(request.Config(Setting::Version), 0) < kFirstVersionWithSetUp) return false;
  return request.CurrentUser().id == request.db.GetUndeletableUserId();
}

void WebFront::RunPage(DispatchState& state, const RefusedForm& refusedForm) {
  WebRequest request(state, refusedForm);
  std::string name = request.Params().GetValue("page");
  if (name.empty()) name = request.Permissions().spendingsPage ? "spendings" : "project_list";

  if (FirstTimePageDue(request)) {
    WebPage page = request.OpenPage("firsttime.htm");
    request.WritePage(page);
    return;
  }
  auto handler = pages.find(name);
  if (handler == pages.end()) {
    WritePageNotFound(request);
    return;
  }
  request.pageName = name;
  const PageEntry& entry = handler->second;
  // Refused like a failed database check: the frame shows the error page.
  if (!entry.needs.Allows(request.Permissions())) throw EQuillbook(ResultCode::AccessDenied);
  entry.run(request);
}

void WebFront::WritePageNotFound(WebRequest& request) {
  request.Message(WEBMSG_ERR, Html::Literal("The requested page was not found"));
  WebPage page = request.OpenPage("errorpage.htm");
  page.Set("errtitle", Html::Literal("Page not found"));
  page.Set("backurl", BackUrl(*request.data.request));
  request.WritePage(page);
}
