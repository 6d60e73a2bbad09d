/*
 * Turns the accessor list into a script array in list order. An empty list still gives a complete,
 * empty array.
 */
#include "service/web/data/accessor_data.h"

#include "service/db/accessor.h"

Js WriteAccessorsJs(const AccessorListData& list) {
  JsWriter js;
  js.Code("var accessors = [");
  bool first = true;
  for (const Accessor& entry : list.items) {
    // The comma is written before the second and later entries, so none trails the last one.
    if (!first) js.Code(",");
    first = false;
    js.Value(JsExpr::Object({{"accessor", JsExpr::Int(entry.accessor)},
                             {"name", JsExpr::Str(entry.name)},
                             {"type", JsExpr::Int(entry.type)},
                             {"userid", JsExpr::Int(entry.userId)},
                             {"groupid", JsExpr::Int(entry.groupId)},
                             {"enabled", JsExpr::Bool(entry.enabled)}}))
        .Code("\r\n");
  }
  js.Code("];\r\n");
  return js.Done();
}
