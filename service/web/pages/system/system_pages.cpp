// System administration: the page "system" (and its database download), the
// e-mail queue page and its actions.
#include "common/clock.h"
#include "common/product_version.h"
#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/db/email_obj.h"
#include "service/db/right_bits.h"
#include "service/db/result_codes.h"
#include "service/runtime/email/emailing.h"
#include "service/web/data/database_download.h"
#include "service/web/data/email_queue_data.h"
#include "service/web/format_values.h"
#include "service/web/web_tables.h"

namespace {

void SystemPage(WebRequest& request) {
  // Both branches load the projects before the page is written; the download also needs the log
  // fields and categories.
  if (request.Raw("do") == "backup") {
    request.db.LoadLogFields();
    request.db.LoadCategories();
    request.db.LoadProjects(false);
    // On true the download has been the reply and no page may follow. On false the ordinary system
    // page is written instead.
    if (SendDatabaseBackup(request)) return;
  } else {
    request.db.LoadProjects(false);
  }
  WebPage page = request.OpenPage("system.htm");
  page.Set("sysinfo", WriteSystemInfoJs(request.db, request.Permissions()));
  request.WritePage(page);
}

void EmailQueuePage(WebRequest& request) {
  EmailList queue;
  request.db.ListEmailQueue(queue);
  User administrator;
  // The account is looked up by the id of the user that cannot be deleted, so no name or address
  // is fixed here.
  administrator.id = request.db.GetUndeletableUserId();
  // A failed load is no error for this page: it is still shown, with an empty address instead of
  // anything the load may have left in the object.
  if (!request.db.LoadUser(administrator)) administrator.email.clear();
  WebPage page = request.OpenPage("emailqueue.htm");
  page.Set("config", WriteFormatConfigJs(request.db, request.Formats()));
  page.Set("emails", WriteEmailQueueJs(administrator.email, queue));
  request.WritePage(page);
}

int SendTestEmailAction(WebRequest& request) {
  // Refused as every other action is: with "Access denied." and nothing queued.
  if (!request.db.HasSystemRight(SystemPart::System, Right::Change)) return ResultCode::AccessDenied;
  // Only the addressee comes from the request; subject and content are fixed, so this action
  // cannot be used to send text of the caller's choice.
  EmailObj e;
  e.addressees = request.KeptText("addr");
  e.subject = "Test email by " PLANDORU_PRODUCT_NAME;
  e.content = "This test email was sent by " PLANDORU_PRODUCT_NAME;
  e.date = AppNow();
  TEmailing emailing(&request.db, request.LogWriter());
  // The action's result is that of queueing, so success says nothing yet about delivery.
  return emailing.QueueEmail(e);
}

// The database call takes a list of ids; the one id from the request is wrapped as a list of one.
int DeleteQueuedEmailAction(WebRequest& request) { return request.db.DeleteQueuedEmails({request.Id("id")}); }

int ClearEmailQueueAction(WebRequest& request) { return request.db.ClearEmailQueue(); }

}  // namespace

void AddSystemArea(WebTables& tables) {
  const Needs manageSystem = Needs::DatabaseChecks("the Manage right on the system");
  tables.AddPage("system", SystemPage,
                 Needs::AnyUser("links and the user's own permission flags; the database download needs Manage"));
  tables.AddPage("emailqueue", EmailQueuePage, Needs::DatabaseChecks("the Read right on the system"));
  // This action tests its right itself in its first line, while deleting and clearing hand the
  // request straight to the database layer.
  tables.AddAction("email_sendtest", SendTestEmailAction,
                   Needs::DatabaseChecks("the Change right on the system, asked before anything is queued"));
  tables.AddAction("email_delete", DeleteQueuedEmailAction, manageSystem);
  tables.AddAction("email_clear", ClearEmailQueueAction, manageSystem);
}
