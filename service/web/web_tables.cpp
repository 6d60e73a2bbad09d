#include "service/web/web_tables.h"

WebTables StandardWebTables() {
  WebTables tables;
  AddDefaultArea(tables);
  AddEntryActionsArea(tables);
  AddWeeklyArea(tables);
  AddTimesheetArea(tables);
  AddFirstTimeArea(tables);
  AddProjectPagesArea(tables);
  AddProjectActionsArea(tables);
  AddProjectRightsArea(tables);
  AddUserGroupArea(tables);
  AddUserImportArea(tables);
  AddSystemRightsArea(tables);
  AddStatisticsArea(tables);
  AddEntryListArea(tables);
  AddReportArea(tables);
  return tables;
}
