#pragma once
// The database download of the system page.
#include <string>

#include "common/dates.h"

class WebRequest;

// "data_2026-12-14_14-05-09.db": the name the browser saves the copy under.
std::string DatabaseDownloadName(TDateTime now);

// Answers the request with a consistent copy of the whole database (the
// page's own snapshot, taken while others keep writing): a private file in
// the data folder, sent and removed. Needs system right 0x20 of part 1
// (EQuillbook(8)); a copy that fails raises "Backup failed". False, with
// why as a message of the page, when the data folder has no room for the
// copy: the page is then shown instead.
bool SendDatabaseBackup(WebRequest& request);
