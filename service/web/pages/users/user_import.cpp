// The user list import in three steps: the upload form, the check page that
// shows what the uploaded file holds (nothing is written), and the action
// that reads the list again and applies it in one write transaction.
#include "platform/http/http_values.h"
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/web/data/user_list_csv.h"
#include "service/web/data/user_list_import.h"
#include "service/web/web_tables.h"

namespace {

void UploadPage(WebRequest& request) {
  request.db.RequireSystemRight(SystemPart::UsersGroups, Right::Manage);
  WebPage page = request.OpenPage("users_import.htm");
  request.WritePage(page);
}

// Each problem the reading found becomes an ERR message.
void ReportProblems(WebRequest& request, const UserListImportData& list) {
  for (const std::string& problem : list.problems) request.Message(WEBMSG_ERR, Html::Text(problem));
}

void CheckPage(WebRequest& request) {
  UserListImportData list;
  const HttpFile* file = request.Params().GetFile("thefile");
  if (file == nullptr) {
    request.Message(WEBMSG_ERR, Html::Literal("No file is uploaded."));
  } else {
    // A failure part way still shows the problems found before it.
    try {
      ParseUserListCsv(request.db, file->content, list);
    } catch (...) {
      ReportProblems(request, list);
      throw;
    }
    ReportProblems(request, list);
  }
  WebPage page = request.OpenPage("users_import_verify.htm");
  page.Set("userlist", WriteUserImportJs(list));
  request.WritePage(page);
}

int ImportAction(WebRequest& request) {
  const std::string text = request.Text("importdata");
  UserListImportData list;
  const int result = ImportUserList(request.db, text, list);
  ReportProblems(request, list);
  if (result != ResultCode::Ok) return result;
  // The check's messages say what is wrong; nothing was written.
  if (list.error)
    request.Message(WEBMSG_ERR, Html::Literal("The user list has not been imported: nothing has been changed."));
  else
    request.Message(WEBMSG_INFO, Html::Literal("User list has been imported."));
  return result;
}

}  // namespace

void AddUserImportArea(WebTables& tables) {
  const Needs manageUsers = Needs::Permission(&SessionPermissions::usrgrpMgmt);
  tables.AddPage("users_import", UploadPage, manageUsers);
  tables.AddPage("users_import_verify", CheckPage, manageUsers);
  tables.AddAction("import_userlist", ImportAction, manageUsers);
}
