/*
 * Writes the administrator's address and the queued e-mails as two script variables. Values go
 * through JsExpr by type, and an empty queue gives an empty array.
 */
#include "service/web/data/email_queue_data.h"

#include "service/db/email_obj.h"

Js WriteEmailQueueJs(std::string_view superEmail, const EmailList& list) {
  JsWriter js;
  js.Code("var super_email = ").Value(JsExpr::Str(superEmail)).Code(";\r\n");
  js.Code("var emails = [\r\n");
  bool first = true;
  for (const EmailObj& e : list.items) {
    if (!first) js.Code(",");
    first = false;
    js.Value(JsExpr::Object({{"id", JsExpr::Int(e.id)},
                             {"to", JsExpr::Str(e.addressees)},
                             {"subj", JsExpr::Str(e.subject)},
                             {"date", JsExpr::DateTimeValue(e.date)}}));
  }
  js.Code("];\r\n");
  return js.Done();
}
