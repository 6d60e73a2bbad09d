/*
 * Builds the page and action tables by passing one local WebTables through each area's function in
 * turn; a name registered twice keeps the entry of the later call.
 */
#include "service/web/web_tables.h"

WebTables StandardWebTables() {
  WebTables tables;
  AddCalendarArea(tables);
  AddEntryActionsArea(tables);
  AddWeeklyArea(tables);
  AddTimesheetArea(tables);
  AddFirstTimeArea(tables);
  AddProjectPagesArea(tables);
  AddProjectActionsArea(tables);
  AddProjectRightsArea(tables);
  AddEntryListArea(tables);
  AddReportArea(tables);
  AddUserGroupArea(tables);
  AddUserImportArea(tables);
  AddSystemRightsArea(tables);
  AddFieldsArea(tables);
  AddSettingsArea(tables);
  AddSystemArea(tables);
  AddStatisticsArea(tables);
  return tables;
}
