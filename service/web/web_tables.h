#pragma once
// The page areas: each registers its pages and actions in one function,
// defined in the area's own source file; StandardWebTables (web_tables.cpp)
// calls them all. A new area adds one line here and one there.
#include "service/web/web_request.h"

// "spendings", the calendar (default_pages.cpp).
void AddDefaultArea(WebTables& tables);
// "add_spending", "edit_spending", "delete_spending" and "edit_sheet" (entry_actions.cpp).
void AddEntryActionsArea(WebTables& tables);
// "spendings_weekly", the weekly entry page and its asynchronous reply (weekly_page.cpp).
void AddWeeklyArea(WebTables& tables);
// "timesheet_status_users", "timesheet_status_personal" (timesheet_pages.cpp).
void AddTimesheetArea(WebTables& tables);
// "init", the first-time set-up (init_action.cpp).
void AddFirstTimeArea(WebTables& tables);
// "project_list", "projects", "newproject", "project", "vproject" (project_pages.cpp).
void AddProjectPagesArea(WebTables& tables);
// The project and note actions (project_actions.cpp).
void AddProjectActionsArea(WebTables& tables);
// "projectpm", "projectspm" and the project grant actions (project_rights.cpp).
void AddProjectRightsArea(WebTables& tables);
// "time_entry_list" and "cost_entry", the entry lists and their downloads (entry_list_pages.cpp).
void AddEntryListArea(WebTables& tables);
// "reports" and "rproject", the project report (report_pages.cpp).
void AddReportArea(WebTables& tables);
// "users", "groups", "group", "grouppm" and the user and group actions (user_group_area.cpp).
void AddUserGroupArea(WebTables& tables);
// "users_import", "users_import_verify" and "import_userlist" (user_import_area.cpp).
void AddUserImportArea(WebTables& tables);
// "systempm" and the system grant actions (system_rights_area.cpp).
void AddSystemRightsArea(WebTables& tables);
// "fields", "categories" and the field and category actions (field_pages.cpp).
void AddFieldsArea(WebTables& tables);
// "settings" and "edit_settings" (settings_pages.cpp).
void AddSettingsArea(WebTables& tables);
// "system" with the database download, "emailqueue" and the queue actions (system_pages.cpp).
void AddSystemArea(WebTables& tables);
// "stats" with its downloads and "statsimg", the chart image (stats_pages.cpp).
void AddStatisticsArea(WebTables& tables);
