#pragma once
// The page areas: each registers its pages and actions in one function,
// defined in the area's own source file under pages/; StandardWebTables (web_tables.cpp)
// calls them all. A new area adds one line here and one there.
#include "service/web/web_request.h"

// "spendings", the calendar (pages/calendar.cpp).
void AddCalendarArea(WebTables& tables);
// "add_spending", "edit_spending", "delete_spending" and "edit_sheet" (pages/booking/entry_actions.cpp).
void AddEntryActionsArea(WebTables& tables);
// "spendings_weekly", the weekly entry page and its asynchronous reply (pages/booking/weekly.cpp).
void AddWeeklyArea(WebTables& tables);
// "timesheet_status_users", "timesheet_status_personal" (pages/timesheets.cpp).
void AddTimesheetArea(WebTables& tables);
// "init", the first-time set-up (pages/first_time_setup.cpp).
void AddFirstTimeArea(WebTables& tables);
// "project_list", "projects", "newproject", "project", "vproject" (pages/projects/project_pages.cpp).
void AddProjectPagesArea(WebTables& tables);
// The project and note actions (pages/projects/project_actions.cpp).
void AddProjectActionsArea(WebTables& tables);
// "projectpm", "projectspm" and the project grant actions (pages/projects/project_rights.cpp).
void AddProjectRightsArea(WebTables& tables);
// "time_entry_list" and "cost_entry", the entry lists and their downloads (pages/booking/entry_lists.cpp).
void AddEntryListArea(WebTables& tables);
// "reports" and "rproject", the project report (pages/reports.cpp).
void AddReportArea(WebTables& tables);
// "users", "groups", "group", "grouppm" and the user and group actions (pages/users/users_and_groups.cpp).
void AddUserGroupArea(WebTables& tables);
// "users_import", "users_import_verify" and "import_userlist" (pages/users/user_import.cpp).
void AddUserImportArea(WebTables& tables);
// "systempm" and the system grant actions (pages/system/system_rights.cpp).
void AddSystemRightsArea(WebTables& tables);
// "fields", "categories" and the field and category actions (pages/fields.cpp).
void AddFieldsArea(WebTables& tables);
// "settings" and "edit_settings" (pages/settings.cpp).
void AddSettingsArea(WebTables& tables);
// "system" with the database download, "emailqueue" and the queue actions (pages/system/system_pages.cpp).
void AddSystemArea(WebTables& tables);
// "stats" with its downloads and "statsimg", the chart image (pages/statistics.cpp).
void AddStatisticsArea(WebTables& tables);
