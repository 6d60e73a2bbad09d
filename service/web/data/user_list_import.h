#pragma once
// The second step of a user list import: the list that the check page
// showed, read again and written in one write transaction.
#include <string_view>

struct TRequestData;

// Reads the text again inside the write transaction (its messages go to the
// request) and, when the check found nothing wrong, creates the new users,
// sets every listed user's name, e-mail, manager and (when the file gives
// one) password, enables them, and makes each a direct member of exactly the
// header's groups its line marks. All or nothing. Returns the result code
// (8 without right 32 of system part 2); `refused` tells that the check
// found errors and nothing was written (the code is then 0).
int ImportUserList(TRequestData& request, std::string_view text, bool& refused);
