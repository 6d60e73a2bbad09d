/*
 * Turns result codes into text the user can read and collects it as messages. ReportResult logs a
 * failure and adds it to data.messages, with its cause as a second message where one is known.
 * WebMessagesHtml draws the boxes from that same list, in list order.
 */
#include "service/web/web_messages.h"

#include "common/log_callback.h"
#include "service/db/connection.h"
#include "service/db/result_codes.h"
#include "service/runtime/request_data.h"

void ReportResult(TRequestData& data, int code) {
  if (code == ResultCode::Ok) return;
  const std::string text = ResultCodeText(code);
  data.Log(LOG_USER, "session: " + SessionLogTag(data.sessionId) + " error: " + text);
  data.AddMessage(WEBMSG_ERR, Html::Text(text));
  if (const std::string cause = ResultCauseText(code, data.dbConnection); !cause.empty()) {
    data.AddMessage(WEBMSG_ERR, Html::Text(cause));
  }
}

std::string ResultCauseText(int code, const QuillbookDbConnection* db) {
  // The flag counts for DatabaseError alone, so an AccessDenied on a connection that has it set is
  // not blamed on a full folder. A null db gives no cause either.
  if (code != ResultCode::DatabaseError || db == nullptr || !db->failedForWantOfRoom) return std::string();
  return "The data folder of the service is full: nothing was saved. It works again as soon as some room is "
         "freed there.";
}

std::string ResultCodeText(int code) {
  switch (code) {
    case ResultCode::CannotMove: return "The item cannot be moved to the specified location.";
    case ResultCode::HasSubItems: return "The item has not been deleted, because the project contains subprojects.";
    case ResultCode::HasEntries: return "The item has not been deleted, because time or spendings have been booked on the item.";
    case ResultCode::AccessDenied: return "Access denied.";
    case ResultCode::OnlyWhenDisabled: return "The action is only possible for items that are not enabled. First set Enabled to false.";
    case ResultCode::ProjectDisabled: return "Spendings of disabled projects cannot be edited.";
    case ResultCode::Protected: return "Essential elements cannot be changed or deleted.";
    case ResultCode::ProtectedUserEntry: return "No spendings can be booked on the super administrator.";
    case ResultCode::WeekLocked: return "Weeks with spendings that are accepted by the manager are locked.";
    case ResultCode::NoSuchItem: return "The specified item does not exist.";
    case ResultCode::DatabaseError: return "A database error occured.";
    case ResultCode::NotSupported: return "The action is not supported";
    // A code without a case of its own still yields a text, with its number in it, so the message
    // box is not left blank.
    default: return "An error occured, code: " + std::to_string(code);
  }
}

Html WebMessagesHtml(const TRequestData& data) {
  Html html;
  for (const TWebMessage& message : data.messages) {
    const char* kind = "";
    switch (message.type) {
      case WEBMSG_OK: kind = "OK"; break;
      case WEBMSG_INFO: kind = "INFO"; break;
      case WEBMSG_ERR: kind = "ERR"; break;
      default: break;
    }
    // message.text is Html already, so it goes in without a second escaping. A type outside the
    // three leaves kind empty, and the class is then a bare "msgbox_".
    html += Html::Literal("<div class='msgbox_") + Html::Text(kind) + Html::Literal("'>") + message.text +
            Html::Literal("</div>");
  }
  return html;
}
