#pragma once
// The user list as a CSV file: the download of the users page, the reading
// of an uploaded list (which writes nothing) and the data of the check page
// that shows what an import would do.
//
// The file: the header "Username,Password (not exported),Name,Email,Manager
// (username)" and one quoted group name a column, then one line a user with
// its login, password (never exported), name, e-mail, the manager's login
// and "1" under each group it is a direct member of; CR LF after every line.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/js_writer.h"
#include "service/db/accessor.h"
#include "service/db/group.h"
#include "service/db/user.h"

class QuillbookDbConnection;

// A read user list. A group that was not found has accessor -1; a user that
// does not exist yet has id -1, and so has its manager while that is a new
// user of the same file. `pwd` is the password as typed (empty: none).
struct UserListImportData {
  std::vector<Group> groups;  // the header's group columns, in column order
  std::vector<User> users;    // the data lines, in file order
  bool error = false;         // something could not be resolved: nothing may be imported
  std::vector<std::string> problems;  // what could not be resolved, as plain text, in the order found
  std::string rawText;        // the text that was read, as UTF-8 (TextFileToUtf8)
};

// Uploads and posted lists above this size are refused unread.
constexpr std::size_t kUserListMaxBytes = 5 * 1024 * 1024;

// The file "user_list.csv": the users in list order, a group column for
// each group of the accessor list (in its order), direct memberships from
// the membership list. A line break inside a stored text becomes a blank,
// so every user stays one line that the reader takes back.
std::string ExportUserListCsv(const UserListData& users, const AccessorListData& accessors,
                              const GroupMembershipList& memberships);

// Reads the text with the connection and lists every problem in
// `problems` (the page shows each as an ERR message), setting `error`: the file is too large,
// no text file, or has no header; a line with fewer than five fields
// (blank lines are skipped), no login, a login given twice, a new user
// without password, an existing user the current user may not change this
// way (the protected user, or one with rights the importer lacks), an
// unknown group or manager. Needs right 32 of system part 2
// (EQuillbook(8), nothing read). The data comes in empty.
void ParseUserListCsv(QuillbookDbConnection& db, std::string_view text, UserListImportData& data);

// The check page's "userlist": rawdata, import_error, groups (keyed by the
// group's accessor id) and users (with edit 1 for an existing user).
Js WriteUserImportJs(const UserListImportData& data);

// The login and password columns of the lines that name a user, in file
// order, read from the text alone (nothing for a text that is refused
// unread): lets passwords be hashed before the import's transaction.
std::vector<std::pair<std::string, std::string>> UserListPasswords(std::string_view text);
