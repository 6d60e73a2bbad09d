#pragma once
// The project tree, the category trees of the list fields and the custom
// field lists, as the entry, list, statistics, report and administration
// pages read them ("trees", "fields"). The defaults of a new entry ("defs")
// are WriteSpendingDefaultsJs of format_values.h.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/http/js_writer.h"

class QuillbookDbConnection;
struct LogField;

// "trees": "var tree_arrs = new Array;", then tree_arrs[0] = the project tree
// below the root (sorted children), and tree_arrs[field id] = the category
// tree below the root of each enabled list field of the spending type (-1:
// every type; 0 matches no field). With onlyEnabled a disabled node is left
// out with its whole subtree. Nodes are cat("name",id[,new Array(...)]).
// Needs the project and category caches loaded.
Js WriteTreeArraysJs(QuillbookDbConnection& db, bool onlyEnabled, std::int64_t spendingtype);

// {id:..,enabled:..,required:..,name:"..",spendingtype:..,datatype:..}
JsExpr LogFieldObjectJs(const LogField& field);

// The field objects of the connection's list of all fields, in its order,
// that are enabled (or all, without onlyEnabled) and of the spending type
// (-1: every type).
std::vector<JsExpr> LogFieldObjects(QuillbookDbConnection& db, bool onlyEnabled, std::int64_t spendingtype);

// "fields": "var <name>_only_enabled = 0|1;" and "var <name> = [" + the
// field objects, one a line + "];". The name is a literal of the caller
// ("fields", "fields_time", "fields_cost").
template <std::size_t N>
Js WriteLogFieldsJs(QuillbookDbConnection& db, const char (&name)[N], bool onlyEnabled, std::int64_t spendingtype) {
  JsWriter js;
  js.Code("var ").Code(name).Code("_only_enabled = ").Value(JsExpr::Bool(onlyEnabled)).Code(";\r\n");
  js.Code("var ").Code(name).Code(" = [\r\n");
  bool first = true;
  for (const JsExpr& field : LogFieldObjects(db, onlyEnabled, spendingtype)) {
    if (!first) js.Code(",");
    first = false;
    js.Value(field).Code("\r\n");
  }
  js.Code("];\r\n");
  return js.Done();
}
