#pragma once
// Entry rows: the list pages' and the weekly page's rows as script
// (DataObj, DataObjTime, DataObjCost) and the weekly page's asynchronous
// reply members. An entry whose project is not cached gets no row (logged at
// level 2 as "Spending <id> has invalid project."). A project or category
// that the page's trees do not show (it or an ancestor is disabled) carries
// its path as "disp".
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/js_writer.h"

class QuillbookDbConnection;
struct Category;
struct Project;
struct SpendingData;

// Names of the category's ancestors below its field's root, each followed
// by " \ ", then its own name.
std::string CategoryPath(const Category& category);
// False when the project (category) or any ancestor up to the root is disabled.
bool ProjectChainEnabled(const Project& project);
bool CategoryChainEnabled(const Category& category);

// The rows as constructor calls, one a line, each but the first after ",":
// ctor(id,"y-m-d",{id:..[,disp:".."]},[customs],amount,userid). The
// constructor name must be a plain identifier (checked).
void AppendSpendingRowsJs(JsWriter& js, QuillbookDbConnection& db, const SpendingData& data,
                          std::string_view constructorName);
// The rows as JSON objects of the asynchronous reply, one a line.
void AppendSpendingRowsJson(JsWriter& js, QuillbookDbConnection& db, const SpendingData& data);

// "var <array> = new Array(" + rows + ");". Names are literals of the caller.
template <std::size_t N, std::size_t M>
Js WriteSpendingRowsJs(QuillbookDbConnection& db, const SpendingData& data, const char (&arrayName)[N],
                       const char (&constructorName)[M]) {
  JsWriter js;
  js.Code("var ").Code(arrayName).Code(" = new Array(\r\n");
  AppendSpendingRowsJs(js, db, data, std::string_view(constructorName, M - 1));
  js.Code(");\r\n");
  return js.Done();
}

// "var locked_rows = [ids];": the rows of weeks the manager accepted, which
// no one can change or delete (the list pages offer them read-only).
Js WriteLockedRowsJs(const SpendingData& data);

// "\"<member>\" : [" + rows + "]" (a member of the asynchronous reply).
template <std::size_t N>
Js WriteSpendingRowsJson(QuillbookDbConnection& db, const SpendingData& data, const char (&memberName)[N]) {
  JsWriter js;
  js.Code("\"").Code(memberName).Code("\" : [");
  AppendSpendingRowsJson(js, db, data);
  js.Code("]");
  return js.Done();
}
