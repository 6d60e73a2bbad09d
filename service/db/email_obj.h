#pragma once
// Queued e-mails.
#include <cstdint>
#include <string>
#include <vector>

#include "common/dates.h"

struct EmailObj {
  std::int64_t id = 0;     // filled by the list
  std::string addressees;  // "name <address>"
  std::string subject;
  std::string content;
  TDateTime date = 0;  // when queued (local day number)
};

struct EmailList {
  std::vector<EmailObj> items;
};
