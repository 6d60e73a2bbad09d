#pragma once
// The page areas: each registers its pages and actions in one function,
// defined in the area's own source file; StandardWebTables (web_tables.cpp)
// calls them all. A new area adds one line here and one there.
#include "service/web/web_request.h"

// "spendings" and "project_list", the two default pages (default_pages.cpp).
void AddDefaultArea(WebTables& tables);
// "init", the first-time set-up (init_action.cpp).
void AddFirstTimeArea(WebTables& tables);
