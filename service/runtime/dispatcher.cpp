// The dispatcher frame: one complete request, from its path to the reply.
#include <chrono>

#include "common/clock.h"
#include "common/errors.h"
#include "common/log_support.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/http/http_reply.h"
#include "platform/http/http_request.h"
#include "service/db/pool.h"
#include "service/runtime/free_memory.h"
#include "service/runtime/long_requests.h"
#include "service/runtime/quillbook_background.h"
#include "service/runtime/quillbook_dm.h"
#include "service/runtime/request_data.h"
#include "service/runtime/static_files.h"

namespace {

// "/version" and the three characters after it.
constexpr long long kVersionPrefixLength = 11;

void WriteNotFound(TQuillbookDM& module, HttpReply& reply, const std::string& path) {
  reply.SetStatus(404, "Not Found");
  reply.Write("<h1>404 Not Found</h1>");
  reply.Write("<p>The requested page was not found.");
  module.WriteLog(LOG_WARNING, "404 Not Found: " + path);
}

}  // namespace

void TQuillbookDM::DispatchRequest(HttpRequest& request, HttpReply& reply, QuillbookDbPool* dbPool) {
  const auto startTick = std::chrono::steady_clock::now();
  TRequestData data;
  data.env = &webEnv;
  data.request = &request;
  data.reply = &reply;
  // Given back on every way out, as the last thing of the request.
  PooledConnection connection(*dbPool);
  data.dbConnection = connection.get();

  // The path as received: a decoded path would let "%2e%2e" walk out of the
  // static folders.
  std::string path = request.Path();
  WriteLog(LOG_TRACE, "Request: " + path);
  reply.SetHeader("Date", HttpDate(AppNow()));
  if (IsRefusedPath(path)) return;

  // "/versionvvv/x" -> "/x": the three characters name the library files'
  // content (the pages' "vvv"), and whatever they are, the rest is served.
  // (TextFrom counts from 1.)
  if (StartsWith(path, "/version")) path = TextFrom(path, kVersionPrefixLength + 1);
  reply.SetHeader("Content-Type", "text/html; charset=utf-8");
  // After the cut the rest must still be a path of its own: "/version155s/x"
  // would otherwise reach sibling folders such as "../libs/".
  if (!path.empty() && path[0] != '/') {
    WriteNotFound(*this, reply, path);
    return;
  }

  if (path == "/datetest") {
    const TDateTime now = AppNow();
    std::string text;
    for (int days : {0, 1, 2, 3, 4, 5, 6, 7, 14, 31}) text += "<p>" + HttpDate(now + days);
    reply.Write(text);
    return;
  }

  if (!path.empty()) {
    if (auto libraryFile = FindStaticFile(programDir + "../lib", path)) {
      const std::string content = ReadWholeFile(*libraryFile);
      reply.SetHeader("Content-Type", MimeTypeOf(path));
      reply.SetHeader("Cache-control", "public");
      reply.SetHeader("Expires", HttpDate(AppNow() + 14));
      reply.Write(content);
      return;
    }
    if (auto webFile = FindStaticFile(programDir + "../webfiles", path)) {
      const std::string content = ReadWholeFile(*webFile);
      reply.SetHeader("Content-Type", MimeTypeOf(path));
      reply.SetHeader("Expires", HttpDate(AppNow() + 1));
      reply.Write(content);
      return;
    }
  }

  if ((path != "/" && path != "/main") || !web) {
    // Until the web side is registered the application paths have no page either.
    WriteNotFound(*this, reply, path);
    return;
  }

  DispatchState state;
  state.data = &data;
  state.path = path;

  // Session handling and login: the web side finds or opens the session and
  // answers the request itself with the login page or a redirect.
  if (!web->SessionAndLogin(state)) return;

  // The logged-in point.
  data.sessionId = state.sessionId;
  WriteLog(LOG_TRACE,
           "Logged in with userid " + std::to_string(data.user.id) + " sessionid: " + SessionLogTag(data.sessionId));
  data.dbConnection->currentUser = &data.user;
  state.actionResult = -1;
  state.async = LeadingInt(request.Params().GetValue("async")) != 0;
  state.consumedNames.clear();

  web->HandleAction(state);
  if (!state.actionName.empty() && !state.async) {
    web->WriteActionRedirect(state);
    return;
  }
  if (IsLongRequest(request)) {
    // Only a few run at once: the server holds the others back in line
    // before they reach a worker.
    const MemoryGiveBack::Watch memory(afterLongRequests);
    web->HandlePage(state);
  } else {
    web->HandlePage(state);
  }

  if (state.timingComment) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTick).count();
    reply.Write("<!-- " + std::to_string(elapsed) + " ms " + TimeOfDayText(AppNow()) + "-->");
  }
}
