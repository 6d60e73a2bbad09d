// Applying a checked user list: four passes inside one write transaction.
#include "service/web/data/user_list_import.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/password_hash.h"
#include "service/db/connection.h"
#include "service/web/data/user_list_csv.h"

namespace {

// Creates the users that do not exist yet. A manager that is itself new may
// come later in the file: until the second pass such a user is managed by
// the importer (a manager must name an existing user).
void InsertNewUsers(QuillbookDbConnection& db, UserListImportData& list) {
  const std::int64_t importer = db.currentUser != nullptr ? db.currentUser->id : db.GetUndeletableUserId();
  for (User& user : list.users) {
    if (user.id != -1) continue;
    User row = user;
    if (row.manager == -1) row.manager = importer;
    db.InsertUserRows(row, {});
    user.id = row.id;
    user.accessor = row.accessor;
    user.name = row.name;  // an empty name became the login name
    // Stored now; the update of the third pass leaves it as it is.
    user.pwd.clear();
  }
}

void ResolveNewManagers(UserListImportData& list) {
  std::map<std::string, const User*> byLogin;
  for (const User& user : list.users) byLogin.emplace(user.usr, &user);
  for (User& user : list.users) {
    if (user.manager != -1) continue;
    const auto found = byLogin.find(user.managerUsr);
    if (found != byLogin.end()) user.manager = found->second->id;
  }
}

void UpdateUsers(QuillbookDbConnection& db, UserListImportData& list) {
  for (User& user : list.users) {
    user.enabled = true;
    db.UpdateUserRow(user);
  }
}

// Only the header's groups and only the file's users: each user ends as a
// direct member of a header group exactly when its line marks the group.
void SetMemberships(QuillbookDbConnection& db, const UserListImportData& list) {
  for (const Group& group : list.groups) {
    GroupMemberData members;
    GroupMemberData others;
    for (const User& user : list.users) {
      const bool marked = ContainsId(user.groupAccessors, group.accessor);
      (marked ? members : others).members.push_back(user.accessor);
    }
    db.InsertGroupMemberRows(group.id, members);
    db.DeleteGroupMemberRows(group.id, others);
  }
}

// A hash takes a fifth of a second and some megabytes of working memory on
// purpose; hashes made side by side are bounded by the cores and by this.
constexpr std::size_t kMaxHashThreads = 8;

// A hash for every non-empty password of the lines (empty for the others),
// made side by side: a list of hundreds of users would otherwise outlast
// the browser's wait. The first failure is passed on once every thread has
// ended.
std::vector<std::string> HashPasswords(const std::vector<std::pair<std::string, std::string>>& passwords) {
  std::vector<std::string> hashes(passwords.size());
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto work = [&] {
    for (std::size_t i = next++; i < passwords.size(); i = next++) {
      if (passwords[i].second.empty()) continue;
      try {
        hashes[i] = HashPassword(passwords[i].second);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = std::current_exception();
        next = passwords.size();
      }
    }
  };
  const auto toHash = static_cast<std::size_t>(
      std::count_if(passwords.begin(), passwords.end(), [](const auto& line) { return !line.second.empty(); }));
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxHashThreads);
  const std::size_t workers = std::min(cores, toHash);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer hands, the same hashes
    }
  }
  work();  // this thread hashes too
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return hashes;
}

}  // namespace

int ImportUserList(QuillbookDbConnection& db, std::string_view text, UserListImportData& list) {
  // A password hash is slow to make on purpose: they are made before the
  // write transaction, which would otherwise keep every other writer
  // waiting meanwhile. The lines are read again inside; a hash is used only
  // for the very line and password it was made for.
  const auto passwords = UserListPasswords(text);
  const std::vector<std::string> hashes = HashPasswords(passwords);
  return db.RunWrite([&] {
    list = UserListImportData();
    ParseUserListCsv(db, text, list);
    if (list.error) return 0;
    for (std::size_t i = 0; i < list.users.size() && i < passwords.size(); ++i) {
      User& user = list.users[i];
      if (!user.pwd.empty() && passwords[i].first == user.usr && passwords[i].second == user.pwd) {
        user.pwd = hashes[i];
        user.pwdHashed = true;
      }
    }
    InsertNewUsers(db, list);
    ResolveNewManagers(list);
    UpdateUsers(db, list);
    SetMemberships(db, list);
    return 0;
  });
}
