#pragma once
// The groups of pages and actions: each adds its entries to the one page
// table or action table (page_table.cpp, action_table.cpp call them all).
#include "service/web/web_request.h"

// "spendings" and "project_list", the two default pages.
void AddDefaultPages(PageTable& pages);

// "init", the first-time set-up (init_action.cpp).
void AddInitAction(ActionTable& actions);
