#pragma once
// The one field and the category list of the categories page.
#include <cstdint>

#include "platform/http/js_writer.h"

class QuillbookDbConnection;
struct CategoryList;

// "thefield": "var thefield = {field object};" for the field with this id
// among all fields (enabled or not); nothing when no field has it.
Js WriteTheFieldJs(QuillbookDbConnection& db, std::int64_t fieldId);

// "catlist": "var catlist = [" + one object a line for the root and every
// category below it ({id,enabled,name,parentid,costf}), enabled or not, then
// "var rootcatid = <root id>;". The list must have its root.
Js WriteCategoryListJs(const CategoryList& list);
