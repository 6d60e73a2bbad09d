#pragma once
// One project of the connection's project cache, with its tree links and the
// flags computed for the current user.
#include <cstdint>

#include "common/dates.h"
#include <string>
#include <vector>

#include "access_def.h"
#include "project_note.h"

// A field added here is also reset in ResetToShortLoad (projects.cpp).
struct Project {
  std::int64_t id = 0;
  std::int64_t super = 0;  // parent id; 0 for the root; -1 in an insert/update record stands for the root
  std::int64_t manager = 0;
  std::string managerName;   // full load and details load only
  std::string managerEmail;  // full load and details load only
  std::string name;
  std::string code;              // details load only
  Project* parent = nullptr;     // cached parent; none for the root
  std::string descr;
  std::int32_t status = 2;
  bool permoverride = false;  // stops the inheritance of rights from above
  bool enabled = true;
  double progress = 0;
  double work = 0;       // -1 when the figures may not be seen
  double timespent = 0;  // subtree total of time entries; -1 as for work
  double expenses = 0;   // subtree total of cost entries; -1 as for work
  std::int32_t priority = 0;
  TDateTime due_date = 0;  // 0 none (stored as NULL)
  bool inTree = false;
  bool visible = false;
  bool canEdit = false;    // full load only
  bool canManage = false;  // full load only
  std::int32_t detailLevel = 1;  // update record: 1 name and parent only, 2+ every editable field
  std::vector<Project*> children;        // not owned, load order
  std::vector<Project*> sortedChildren;  // in-tree children by name
  std::vector<AccessDef> access;         // the project's own grants
  std::vector<ProjectNote> notes;
};
