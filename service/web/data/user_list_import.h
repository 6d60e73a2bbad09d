#pragma once
// The second step of a user list import: the list that the check page
// showed, read again and written in one write transaction.
#include <string_view>

#include "service/web/data/user_list_csv.h"

class QuillbookDbConnection;

// Reads the text again into `list` inside the write transaction (its
// problems are the check's) and, when the check found nothing wrong, creates the new users,
// sets every listed user's name, e-mail, manager and (when the file gives
// one) password, enables them, and makes each a direct member of exactly the
// header's groups its line marks. All or nothing. Returns the result code
// (8 without right 32 of system part 2); `list.error` tells that the check
// found errors and nothing was written (the code is then 0).
int ImportUserList(QuillbookDbConnection& db, std::string_view text, UserListImportData& list);
