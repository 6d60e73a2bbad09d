// The user list file in both directions, and the check page's data.
#include "service/web/data/user_list_csv.h"

#include <map>
#include <set>
#include <utility>

#include "common/csv.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/utf16.h"
#include "service/db/connection.h"
#include "service/db/right_bits.h"
#include "service/web/data/user_group_data.h"

namespace {

const char kCrLf[] = "\r\n";

// A stored text as one quoted CSV field. A line break would split the
// user's line in two for every reader that goes line by line (ours too).
std::string QuotedField(std::string_view text) {
  std::string oneLine(text);
  for (char& c : oneLine) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return "\"" + CsvEscapeQuotes(oneLine) + "\"";
}

// A group mark: a field that reads as a non-zero integer.
bool IsMark(const std::string& field) { return StrToInt64Def(field, 0) != 0; }

// A line is blank when it holds nothing but blanks and tabs.
bool IsBlank(std::string_view line) { return TrimBlanks(line).empty(); }

// The list's text as the stored UTF-8, whichever encoding the spreadsheet
// program saved it in; false for a text that is refused unread: too large,
// or holding NUL, which no CSV text file does (a binary file, UTF-16
// without byte-order mark).
bool ReadableText(std::string_view raw, std::string& text) {
  if (raw.size() > kUserListMaxBytes) return false;
  text = TextFileToUtf8(raw);
  return text.find('\0') == std::string::npos;
}

// The fields of a data line that names a user; false for blank and short lines.
bool UserLineFields(std::string_view line, std::vector<std::string>& fields) {
  if (IsBlank(line)) return false;
  SplitCsvLine(fields, line, ',', '"');
  return fields.size() >= 5;
}

class ListReader {
 public:
  ListReader(QuillbookDbConnection& db, UserListImportData& data) : db_(db), data_(data) {}

  void Read(std::string_view raw) {
    if (!ReadableText(raw, data_.rawText)) {
      if (raw.size() > kUserListMaxBytes)
        Fail("The file is too large: a user list may have at most " + std::to_string(kUserListMaxBytes / 1024 / 1024) +
             " MB.");
      else
        Fail("The file is not a user list: it is not a CSV text file.");
      data_.rawText.clear();
      return;
    }
    const std::string_view text = data_.rawText;
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty()) return;

    db_.ListAccessors(accessors_);
    ReadHeader(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) ReadUserLine(lines[i], i + 1);
    MatchExistingUsers();
    ResolveManagers();
    CheckUsers();
  }

 private:
  void Fail(const std::string& text) {
    data_.problems.push_back(text);
    data_.error = true;
  }

  void ReadHeader(std::string_view line) {
    std::vector<std::string> fields;
    SplitCsvLine(fields, line, ',', '"');
    if (fields.size() < 5) {
      Fail("The first line is not the header of a user list (Username,Password (not exported),Name,Email,Manager "
           "(username), then one column a group).");
      return;
    }
    for (std::size_t k = 5; k < fields.size(); ++k) {
      Group group;
      group.name = fields[k];
      // Of several groups with the name, the last listed one stands.
      for (const Accessor& accessor : accessors_.items) {
        if (accessor.groupId != -1 && accessor.name == group.name) {
          group.accessor = accessor.accessor;
          group.id = accessor.groupId;
        }
      }
      if (group.accessor == -1) Fail("Group " + group.name + " not found.");
      data_.groups.push_back(std::move(group));
    }
  }

  void ReadUserLine(std::string_view line, std::size_t lineNumber) {
    std::vector<std::string> fields;
    if (!UserLineFields(line, fields)) {
      if (fields.empty()) return;  // a blank line
      Fail("Line " + std::to_string(lineNumber) + " has fewer than five fields.");
      return;
    }
    User user;
    user.usr = fields[0];
    user.pwd = fields[1];
    user.name = fields[2];
    user.email = fields[3];
    user.managerUsr = fields[4];
    user.enabled = true;
    for (std::size_t k = 0; k < data_.groups.size() && 5 + k < fields.size(); ++k) {
      if (IsMark(fields[5 + k])) user.groupAccessors.push_back(data_.groups[k].accessor);
    }
    if (user.usr.empty()) Fail("Line " + std::to_string(lineNumber) + " has no user name.");
    if (!user.usr.empty() && !seenLogins_.insert(user.usr).second)
      Fail("User " + user.usr + " is listed more than once (line " + std::to_string(lineNumber) + ").");
    data_.users.push_back(std::move(user));
  }

  void MatchExistingUsers() {
    UserListData listed;
    listed.noPaging = true;
    db_.ListUsers(listed, false);
    for (auto& user : listed.items) existing_.emplace(user->usr, std::move(user));  // first by login stays
    for (User& user : data_.users) {
      const auto found = existing_.find(user.usr);
      if (found == existing_.end()) continue;
      user.id = found->second->id;
      user.accessor = found->second->accessor;
    }
  }

  void ResolveManagers() {
    std::map<std::string, const User*> inFile;
    for (const User& user : data_.users) inFile.emplace(user.usr, &user);  // the first line of a login
    for (User& user : data_.users) {
      const auto fileMatch = inFile.find(user.managerUsr);
      if (fileMatch != inFile.end()) {
        user.manager = fileMatch->second->id;
        user.managerName = fileMatch->second->name;
        continue;
      }
      const auto stored = existing_.find(user.managerUsr);
      if (stored != existing_.end()) {
        user.manager = stored->second->id;
        user.managerName = stored->second->name;
        continue;
      }
      const auto self = existing_.find(user.usr);
      if (user.managerUsr.empty() && self != existing_.end()) {
        // Every user has a manager: an empty column keeps the stored one.
        user.manager = self->second->manager;
        user.managerName = self->second->managerName;
        continue;
      }
      Fail("Manager " + user.managerUsr + " not found.");
    }
  }

  void CheckUsers() {
    for (const User& user : data_.users) {
      if (user.usr.empty()) continue;
      if (user.id == -1) {
        // An empty stored password never logs in: an account nobody can use.
        if (user.pwd.empty()) Fail("The new user " + user.usr + " needs a password.");
        continue;
      }
      // Only the keys of an account (its password, its manager) are guarded
      // beyond the right to import; the login is the line's own.
      const User& stored = *existing_.at(user.usr);
      if (user.pwd.empty() && user.manager == stored.manager) continue;
      User change = user;
      if (db_.MayUpdateUser(change) != ResultCode::Ok)
        Fail("User " + user.usr + " can only be changed this way by an administrator or by the user itself.");
    }
  }

  QuillbookDbConnection& db_;
  UserListImportData& data_;
  AccessorListData accessors_;
  std::map<std::string, std::unique_ptr<User>> existing_;
  std::set<std::string> seenLogins_;
};

}  // namespace

std::string ExportUserListCsv(const UserListData& users, const AccessorListData& accessors,
                              const GroupMembershipList& memberships) {
  std::string out = "Username,Password (not exported),Name,Email,Manager (username)";
  std::vector<std::int64_t> groupAccessors;
  for (const Accessor& accessor : accessors.items) {
    if (accessor.groupId == -1) continue;
    out += "," + QuotedField(accessor.name);
    groupAccessors.push_back(accessor.accessor);
  }
  out += kCrLf;
  std::set<std::pair<std::int64_t, std::int64_t>> direct;
  for (const GroupMembership& membership : memberships.items) direct.emplace(membership.groupacc, membership.memberacc);
  for (const auto& user : users.items) {
    out += QuotedField(user->usr);
    out += ",";
    out += "," + QuotedField(user->name);
    out += "," + QuotedField(user->email);
    out += "," + QuotedField(user->managerUsr);
    for (std::int64_t group : groupAccessors) out += direct.count({group, user->accessor}) ? ",1" : ",";
    out += kCrLf;
  }
  return out;
}

void ParseUserListCsv(QuillbookDbConnection& db, std::string_view text, UserListImportData& data) {
  db.RequireSystemRight(SystemPart::UsersGroups, Right::Manage);
  data.error = false;
  ListReader(db, data).Read(text);
}

Js WriteUserImportJs(const UserListImportData& data) {
  JsWriter js;
  js.Code("var rawdata = ").Value(JsExpr::Str(data.rawText));
  js.Code(";var import_error = ").Value(JsExpr::Bool(data.error));
  js.Code(";var groups = [];");
  for (const Group& group : data.groups) {
    js.Code("groups[").Value(JsExpr::Int(group.accessor)).Code("]=").Value(JsExpr::Str(group.name)).Code(";");
  }
  js.Code("var users = [");
  bool first = true;
  for (const User& user : data.users) {
    if (!first) js.Code(",");
    first = false;
    js.Code("{usr:").Value(JsExpr::Str(user.usr));
    js.Code(",name:").Value(JsExpr::Str(user.name));
    js.Code(",email:").Value(JsExpr::Str(user.email));
    js.Code(",managername:").Value(JsExpr::Str(user.managerName));
    js.Code(",groups:").Value(UserGroupsJsArray(user));
    js.Code(",edit:").Value(JsExpr::Bool(user.id != -1));
    js.Code("}\r\n");
  }
  js.Code("];\r\n");
  return js.Done();
}

std::vector<std::pair<std::string, std::string>> UserListPasswords(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> passwords;
  std::string readable;
  if (!ReadableText(text, readable)) return passwords;
  const std::vector<std::string_view> lines = SplitLines(readable);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    if (UserLineFields(lines[i], fields)) passwords.emplace_back(fields[0], fields[1]);
  }
  return passwords;
}
