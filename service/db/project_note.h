#pragma once
// One note of a project.
#include <cstdint>

#include "common/dates.h"
#include <string>

struct ProjectNote {
  std::int64_t id = -1;
  std::int64_t user = -1;     // author's user id
  std::int64_t project = -1;  // not filled by the list load
  std::string userName;       // empty when the author has no users row
  std::string editorName;     // empty when nobody edited the note
  std::string userEmail;
  TDateTime date = 0;    // when written (day number)
  TDateTime edited = 0;  // last edit; 0 never
  std::string content;
  bool editable = false;  // the current user may edit it (list load)
};
