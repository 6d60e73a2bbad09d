#pragma once
// QuillbookDbConnection: one open SQLite database with the caches that every
// query and write of the database layer works from. Every data operation of
// the layer is a method of this class; the methods are grouped below by area
// and each area is defined in a source file of its own (named in its header).
//
// Naming: Insert/Update/Set/Delete/Save... are write operations (their own
// transaction through RunWrite, an int result code, never throwing); ...Rows
// are the same work inside the caller's transaction (throwing); Try... are
// reads that return a code (RunTry); Load/List/Get/Has/Require... throw.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "access_def.h"
#include "accessor.h"
#include "category.h"
#include "common/log_callback.h"
#include "email_obj.h"
#include "exceptions.h"
#include "group.h"
#include "log_field.h"
#include "project.h"
#include "project_note.h"
#include "regional_settings.h"
#include "result_codes.h"
#include "spending.h"
#include "spending_sheet.h"
#include "statement.h"
#include "statement_cache.h"
#include "user.h"
#include "weekly_totals.h"

// True for every SQLite result other than SQLITE_OK, SQLITE_ROW and SQLITE_DONE.
bool StepFailed(int result);
// The waits for a lock that another connection or program holds: the
// longest sleep between two tries, and the sum of the sleeps after which
// the wait gives up.
constexpr int kBusySleepMs = 100;
constexpr int kBusyLimitMs = 10000;
// How long to sleep after count failed tries (count from 0) before the
// next: 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 ms and then 100 ms,
// each at most longestMs; 0 (give up) where the sleeps so far reach limitMs.
int BusySleepMs(int count, int longestMs, int limitMs);
// sqlite3_step, retried while SQLITE_BUSY after the sleeps of BusySleepMs
// until they reach limitMs or *interrupted is set; returns the last result.
int StepWithRetry(sqlite3_stmt* statement, int sleepMs = kBusySleepMs, int limitMs = kBusyLimitMs,
                  const std::atomic<bool>* interrupted = nullptr);
// The busy handler of every connection; argument is the connection (for its
// busy waits and its interruption) or null for the standard ones.
int BusyHandler(void* argument, int count);
// The standard waits for a connection outside the pool; argument is a
// const std::atomic<bool>* (or null) whose setting gives them up at once.
int BusyHandlerUntilStop(void* stop, int count);
// Write transactions this thread has committed since it started (its own,
// or its write in a group another thread committed): a request that
// committed none changed nothing.
std::uint64_t WritesCommittedOnThisThread();
// Within its scope commits are not counted by WritesCommittedOnThisThread:
// the upkeep of opening a connection (the schema's indexes, missing default
// settings) is not a change the request that happens to open it made.
class UncountedWrites {
 public:
  UncountedWrites();
  ~UncountedWrites();
  UncountedWrites(const UncountedWrites&) = delete;
  UncountedWrites& operator=(const UncountedWrites&) = delete;

 private:
  std::uint64_t counted_;
};

// Rights bits with every implied bit added, and the test of a mask against a grant.
std::int32_t ExpandRights(std::int32_t rights);
bool HasRights(std::int32_t granted, std::int32_t mask);
bool ContainsId(const std::vector<std::int64_t>& ids, std::int64_t id);

// The template database beside the program: ProgramDir + "../stdata/ref.db".
std::string DefaultTemplatePath();

class ReadTransaction;
class WriterQueue;

class QuillbookDbConnection {
 public:
  QuillbookDbConnection();
  ~QuillbookDbConnection();
  QuillbookDbConnection(const QuillbookDbConnection&) = delete;
  QuillbookDbConnection& operator=(const QuillbookDbConnection&) = delete;

  // ==== Connection and SQL core (connection.cpp, base_data.cpp) ====
  // A missing file is first copied from templatePath (DefaultTemplatePath()
  // when empty); a failed copy leaves no file and the connection not open.
  // Then opens, installs the busy handler, upgrades the schema and writes the
  // default settings, where either has anything to write, and switches to
  // the write-ahead log. The outcome is the `open` flag; a failure's words
  // are in lastFailure.
  void Open(const std::string& path);
  void Close();
  // Whether the upgrade or the default settings have anything to write, as
  // a read without the write lock finds; true where the read fails (the
  // writes then say why).
  bool UpkeepDue();
  // Journal mode WAL and the synchronous level below (Open calls it).
  void UseWriteAheadLog();
  static constexpr const char* kSynchronousLevel = "FULL";
  // The pages in the log after whose commit it is played into the database
  // (SQLite's own default).
  static constexpr int kPagesBeforeCheckpoint = 1000;
  void Log(int level, const std::string& text);
  void TraceSql(const std::string& sql);
  void Prepare(sqlite3_stmt** statement, const std::string& sql);  // prefer Statement
  int Exec(const std::string& sql);
  void ExecOrThrow(const std::string& sql);
  void ExecText(const std::string& sql);
  void BeginImmediate();
  // Right after a write transaction begins, before the write adds to the
  // log: room in the log's index for a block of frames beyond the log's end,
  // allocated (MakeRoomInLogIndex, log_index_room.cpp). Right before its
  // commit: room for every frame the commit may add, which a large write
  // may take beyond that block. Where the folder has none, EDatabase
  // SQLITE_FULL (failedForWantOfRoom); nothing is written then.
  void MakeRoomInLogIndexOrThrow();
  void MakeRoomForCommitOrThrow();
  // Right before the connection closes: the last connection to close plays
  // the log into the database, which needs room on a file system that
  // copies on write, and where the index is copied on write, room for its
  // pages that a close writes through the mapping. Where the folder lacks
  // it (NoRoomToEmptyLog), the log is left as it is for the next start,
  // which plays it back where it has the room, and the log says so once.
  void LeaveLogWhereNoRoomToEmptyIt();
  // What playing the log back into the database writes now (the pages of
  // the frames not yet played back, LogBytesToPlayBack), told to
  // NoteLogToPlayBack for those with no connection at hand; 0 outside the
  // write-ahead log. After each commit where the folder copies on write,
  // where that room counts (TellLogToPlayBack).
  uintmax_t LogToPlayBackNow();
  void TellLogToPlayBack();
  void Rollback();
  std::int64_t QueryInt64(const std::string& sql);  // no row: EQuillbook(311)
  double QueryDouble(const std::string& sql);
  std::int64_t LastInsertRowId();
  int Changes();  // rows changed by the last statement
  void LogDbError();
  // EDatabase with SQLite's code, message and system errno of the last
  // failure and the last SQL text; EInterrupted when the stop's
  // interruption caused it. Sets failedForWantOfRoom.
  [[noreturn]] void ThrowDbError();
  [[noreturn]] void ThrowDbError(int code, std::string description, std::string sql, int systemErrno = 0);
  void ReportDbError();
  // The exception report (type, message, call stack) at level 2.
  void ReportException(const std::exception& e);
  void ClearCaches();
  void LoadBaseData();

  // ==== Write transactions and try reads (write_transaction.cpp) ====
  // The write pattern: the writer's turn (in order of arrival among the
  // writers of this process), "BEGIN IMMEDIATE", ClearCaches, LoadBaseData, work,
  // "COMMIT TRANSACTION". work returns 0, or a refusal code it reports without
  // throwing (the unchanged transaction is then committed). EQuillbook gives
  // its code (>= 300 logged), EDatabase 303, any other exception 306; every
  // exception, also a foreign one that is passed on, rolls back.
  // Writers that queued while another one held the turn share one commit
  // (writer_queue.h): each runs its work in a savepoint of that transaction,
  // which its failure alone rolls back, and returns only after the commit; a
  // failed commit is every member's EDatabase (303).
  [[nodiscard]] int RunWrite(const std::function<int()>& work);
  // The read pattern of a page: read runs inside a deferred read transaction
  // (one snapshot, no write lock; see transaction.h) after ClearCaches and
  // LoadBaseData; 0, or the code of its failure (ResultOfCurrentException).
  // A write run from read goes through RunWrite as always.
  int RunRead(const std::function<void()>& read);
  // The try pattern around a read: 0, or the code of its failure (logged).
  int RunTry(const std::function<void()>& read);

  // ==== Settings table (configs.cpp) ====
  void LoadConfigs();
  void InsertConfigRows(const std::map<std::string, std::string>& pairs);
  void ReplaceConfigRows(const std::map<std::string, std::string>& pairs);
  void SaveConfigsRows(const std::map<std::string, std::string>& pairs);
  [[nodiscard]] int SaveConfigs(const std::map<std::string, std::string>& pairs);
  // The default settings the loaded configs lack (the regional ones from
  // this machine's settings).
  std::map<std::string, std::string> MissingDefaultConfigs();
  [[nodiscard]] int WriteDefaultConfigs();

  // ==== Schema upgrade and column upkeep (schema.cpp) ====
  // Whether the loaded configs name this program's version and the
  // indexes the upgrade makes are there: nothing for UpgradeSchema to do.
  bool SchemaUpToDate();
  [[nodiscard]] int UpgradeSchema();
  bool ColumnExists(const std::string& table, const std::string& column);
  void AddColumn(const std::string& table, const std::string& column, const std::string& type);
  void AddColumnIfMissing(const std::string& table, const std::string& column, const std::string& type);
  // Removes the column with ALTER TABLE ... DROP COLUMN, so indexes and
  // constraints stay; a column that is not there (exact case) changes nothing.
  void DropColumn(const std::string& table, const std::string& column);

  // ==== Consistency repair (consistency.cpp) ====
  // Compares the sheet state in every entry and the totals of every project
  // with their sources (totals within a relative 1e-6), inside the caller's
  // transaction and with every right; repair writes the sources' values,
  // report logs each difference and the count at level 2.
  void CheckConsistency(bool repair, bool report);

  // ==== Project totals (project_totals.cpp) ====
  // Inside the caller's transaction; the cached values are not changed.
  // Spending type 1 counts as time, 2 as cost, others nowhere.
  void AddToProjectTotals(Project* project, double amount, std::int64_t spendingtype);  // and every ancestor
  void AddToProjectTotal(Project* project, double amount, std::int64_t spendingtype);
  [[nodiscard]] int RecalculateProjectTotals();  // part-1 0x20, else 8
  // Adds every time and cost entry to its cached project and each ancestor
  // (an entry whose project is not cached counts nowhere).
  void SumProjectTotals(std::map<std::int64_t, double>& time, std::map<std::int64_t, double>& expenses);

  // ==== Compaction (compaction.cpp) ====
  struct CompactionOutcome {
    bool compacted = false;
    // Why not; where it was compacted, that the log it wrote could not be
    // emptied, and why. "" when compacted with its log emptied.
    std::string note;
  };
  // VACUUM, where the database's folder has room for all it writes
  // (NoRoomForCopy) after what an earlier start left in the log is played
  // into the database (NoRoomToEmptyLog). The room its log took is given
  // back after it, also when it failed.
  CompactionOutcome Compact();
  // Checkpoints the whole log into the database and cuts the log to 0
  // bytes: "" when done, else why not (a reader kept it from that, or
  // SQLite's words).
  std::string EmptyLog();

  // ==== Sample data and online backup (sample_data.cpp, backup.cpp) ====
  // Runs the script at path (one statement a line; "--" lines skipped), moves
  // its dates forward by the whole weeks from 2010-11-29 to AppNow() and
  // rebuilds the derived data, in one write transaction: all or nothing.
  // No rights check: the caller decides.
  [[nodiscard]] int LoadSampleData(const std::string& path);
  void LoadSampleDataRows(const std::string& path);  // the same inside the caller's transaction
  // The first-time set-up in one write transaction, judged on the settings
  // as stored: only while "InitDone" is 0, "Version" at least 140 and the
  // current user is the protected one (else nothing, 0). Loads the sample
  // data from sampleScript (none when empty) and stores "InitDone" 1, also
  // when the load failed (its rows are then undone): the load's code.
  [[nodiscard]] int FinishFirstTimeSetUp(const std::string& sampleScript);
  // Copies the database into a private temporary file beside path (mode
  // 0600) and renames it over path only when the copy is complete. One
  // snapshot, copied a few MB at a time: false also when the stop
  // interrupted it between two of them.
  // Where the folder has no room for the copy (NoRoomForCopy), or the copy
  // ran out of room, noRoom says so. A failed copy leaves nothing behind.
  bool BackupToFile(const std::string& path, std::string* noRoom = nullptr);
  // System right 0x20 of part 1, else EQuillbook(8); then BackupToFile.
  bool BackupToFileChecked(const std::string& path, std::string* noRoom = nullptr);

  // ==== Rights model (rights.cpp) ====
  std::int32_t GetSystemRights(std::int64_t part);
  bool HasSystemRight(std::int64_t part, std::int32_t mask);
  void RequireSystemRight(std::int64_t part, std::int32_t mask);

  // ==== System access grants (sys_access.cpp) ====
  void LoadSysAccess();
  // Sets AccessDef::fixed on the grants that came with the installation.
  void MarkFixedSysAccess(std::vector<AccessDef>& grants);
  [[nodiscard]] int UpdateSysAccess(const AccessDef& grant);
  [[nodiscard]] int InsertSysAccess(const AccessDef& grant);
  [[nodiscard]] int DeleteSysAccess(const std::vector<std::int64_t>& ids);
  void RequireAdmin();

  // ==== Users (users.cpp) ====
  // A user's `pwd` given to InsertUser/UpdateUser is the new password in
  // clear, whatever it looks like (empty: none, or keep the stored one), or
  // HashPassword's form when `pwdHashed` says so; only HashPassword's form
  // is ever stored.
  // Login names are unique and not empty, managers name existing users
  // (else 301). Changing the password, login or manager of the
  // protected user, or of a user with more system rights than the actor,
  // needs part-1 0x20 or being that user.
  bool LoadUser(User& user);
  // Appends the groups that hold the accessor directly and are not listed yet.
  void AddGroupsOf(std::vector<std::int64_t>& groups, std::int64_t accessor);
  // Every group that holds the accessor, directly or nested, once each.
  std::vector<std::int64_t> GroupsOf(std::int64_t accessor);
  int TryLoadUser(User& user, bool& found);
  // The login's password test; an old letter-form stored password that
  // matches is re-stored as a hash at once (a failed re-store is only logged).
  bool VerifyUserPassword(User& user, const std::string& password);
  // The same in two steps, so that a login waits for its hashing turn and
  // hashes without holding a connection: CheckUserPassword does the hashing
  // alone (no database work; throws when the new hash cannot be made),
  // KeepPasswordCheck the re-store and the verdict.
  struct PasswordCheck {
    bool matches = false;
    std::string newHash;  // the hash to store instead of a letter-form password
  };
  static PasswordCheck CheckUserPassword(const User& user, const std::string& password);
  bool KeepPasswordCheck(User& user, const PasswordCheck& check);
  bool IsManagerOf(std::int64_t userId);
  bool ManagesAnyUser();
  void ListManagedUsers(UserListData& list);
  void ListUsers(UserListData& list, bool enabledOnly);
  int TryListUsers(UserListData& list, bool enabledOnly);
  void InsertUserRows(User& user, const std::vector<std::int64_t>& groupIds);
  [[nodiscard]] int InsertUser(User& user, const std::vector<std::int64_t>& groupIds);
  void UpdateUserRow(User& user);
  [[nodiscard]] int UpdateUser(User& user);
  [[nodiscard]] int SetUserGroups(User& user, const std::vector<std::int64_t>& groupIds);
  [[nodiscard]] int DeleteUsers(const std::vector<std::int64_t>& ids);
  std::int64_t GetUndeletableUserId();  // none: EQuillbook(311)
  // Rights checks of user writes (user_rights.cpp): 0 or a result code.
  int MayUpdateUser(User& user);  // copies the stored accessor id into the record
  int MayDeleteUsers(const std::vector<std::int64_t>& ids);
  // The users whose password a committed write on this connection changed
  // since the last call (whoever holds their sessions ends them).
  std::vector<std::int64_t> TakeChangedPasswords();
  // True when the user holds, in some system part, a right the current user lacks.
  bool OutranksCurrentUser(const User& user);

  // ==== Groups and memberships (groups.cpp) ====
  // Adding a member to a group whose grants (system, or project grants
  // beyond the actor's own rights there) exceed the actor's needs part-1
  // 0x20; a member must name an existing accessor (else 301).
  void ListGroups(GroupListData& list);
  [[nodiscard]] int InsertGroup(Group& group);
  void LoadGroup(Group& group);  // silent without part-2 0x1; no such group: EQuillbook(301)
  void ListGroupMemberships(GroupMembershipList& list);
  void ListGroupMembers(const Group& group, GroupMemberData& data);
  [[nodiscard]] int SetGroupName(const Group& group);
  [[nodiscard]] int SetGroupManager(const Group& group);
  void InsertGroupMemberRows(std::int64_t groupId, const GroupMemberData& data);
  [[nodiscard]] int InsertGroupMembers(std::int64_t groupId, const GroupMemberData& data);
  void DeleteGroupMemberRows(std::int64_t groupId, const GroupMemberData& data);
  [[nodiscard]] int DeleteGroupMembers(std::int64_t groupId, const GroupMemberData& data);
  [[nodiscard]] int DeleteGroup(std::int64_t groupId);
  std::int32_t GetGroupRights(const Group& group);
  void RequireGroupManage(const Group& group);  // 0x20 on the group, else EQuillbook(8)

  // ==== Accessor list (accessors.cpp) ====
  void ListAccessors(AccessorListData& list);  // appends; nothing without part-2 0x1

  // ==== Project cache, tree and project rights (projects.cpp) ====
  // The cache is rebuilt for the current user; full adds the details, the
  // manager's name and e-mail, the figures (-1 without 0x200), canEdit and
  // canManage. A broken tree still loads (each repair logged at level 2):
  // a project whose parent is missing or lies on a parent cycle hangs under
  // the root, a grant of an unknown project is skipped, of several roots the
  // lowest id stands; without any root EQuillbook(307).
  void ClearProjectCache();
  // Inside a page's read transaction the short tree is kept per connection
  // while the tree version is unchanged (see LoadProjectsForWrites); the
  // current user's flags and the sorted children are computed on every call.
  void LoadProjects(bool full);
  // The short tree for the entry writes, which only read it: the tree this
  // connection loaded before is used again while the tree version stored in
  // the database (treeversion, counted by triggers on projects and grants)
  // is unchanged, whoever wrote meanwhile. Its visible and inTree flags may
  // be those of an earlier user: rights are always computed from the tree.
  void LoadProjectsForWrites();
  void SortProjectTree(Project& project);
  // Effective rights of the current user, unexpanded (test with HasRights).
  std::int32_t GetProjectRights(const Project& project);
  // every(project, rights) for each project of the loaded tree, parents
  // before children, with the rights GetProjectRights gives it: one walk
  // down the tree instead of a climb to the root from every project.
  void ForEachProjectRights(const std::function<void(Project&, std::int32_t)>& every);
  std::int32_t GetProjectRightsById(std::int64_t id);  // not cached: EQuillbook(301)
  Project* FindProject(std::int64_t id);                // the cached project, or null
  void RequireProjectEdit(const Project& project);      // 0x8 on the project's id, else EQuillbook(8)
  void RequireProjectManage(std::int64_t projectId);    // 0x20, else EQuillbook(8)
  bool HasProjectRight(const Project& project, std::int32_t mask);
  bool HasRootProjectRight(std::int32_t mask);  // no root cached: false
  bool HasRightOnAnyProject(std::int32_t mask);  // some enabled cached project

  // ==== Project writes (project_writes.cpp) ====
  // A `super` of -1 in the record stands for the root and is replaced by its
  // id. A new project starts with zero totals whatever the record holds; a
  // record of detailLevel 1 updates name and parent only and is checked for
  // those only. The root project cannot be deleted (14).
  [[nodiscard]] int InsertProject(Project& project);
  [[nodiscard]] int UpdateProject(Project& project);
  [[nodiscard]] int SetProjectManager(const Project& project);  // the manager must be a user (else 301)
  [[nodiscard]] int SetProjectPermOverride(const Project& project);
  [[nodiscard]] int DeleteProjects(const std::vector<std::int64_t>& ids);
  void LoadProjectDetails(Project& project);  // no row: EQuillbook(301)
  int CheckProjectMove(const Project& project);
  int CheckProjectsDeletable(const std::vector<std::int64_t>& ids);

  // ==== Project access grants (project_access.cpp) ====
  // A grant holds project bits only (0x0FFF) and applysub 0, 1 or 2 (else
  // 306). Inserting or editing a grant with 0x200, 0x400 or 0x800 needs
  // part-4 0x1000, 0x2000 or 0x4000 besides 0x20 on the project.
  void InsertProjectAccessRows(const AccessDef& grant, bool skipChecks);
  [[nodiscard]] int InsertProjectAccess(const AccessDef& grant);
  [[nodiscard]] int UpdateProjectAccess(const AccessDef& grant);
  [[nodiscard]] int DeleteProjectAccess(const std::vector<std::int64_t>& ids);
  std::int32_t GetGrantProjectRights(std::int64_t grantId);  // grant not cached: EQuillbook(301)
  void GetInheritedAccess(AccessDefList& list, const Project& project, const AccessorListData& accessors);
  void ListAccessOfManagedProjects(AccessDefList& list);
  // The accessor id of the user's entry in the list, -1 when it has none.
  static std::int64_t AccessorOfUser(std::int64_t userId, const AccessorListData& accessors);

  // ==== Project notes (project_notes.cpp) ====
  void LoadProjectNotes(Project& project);  // appends to project.notes
  void LoadNoteOwner(ProjectNote& note);     // sets project and user; no note: EQuillbook(301)
  [[nodiscard]] int InsertProjectNote(const ProjectNote& note);
  [[nodiscard]] int UpdateProjectNote(ProjectNote& note);
  [[nodiscard]] int DeleteProjectNote(ProjectNote& note);

  // ==== Custom fields and their columns (fields.cpp) ====
  void LoadLogFields();  // defined in base_data.cpp with the rest of the base data
  // Not found: an empty name and id, datatype and spendingtype -1.
  LogField GetLogField(std::int64_t id);
  void RequireFieldsWriteRight();  // part-3 0x10, else EQuillbook(8)
  // datatype 0, 1 or 2 and spendingtype 1 or 2, else 306. Adds the columns
  // "custom" + id to spendings and useruse (a list field also gets its root
  // category) and, once committed, sets field.id.
  [[nodiscard]] int InsertLogField(LogField& field);
  [[nodiscard]] int UpdateLogField(const LogField& field);
  [[nodiscard]] int DeleteLogField(std::int64_t id);  // part-3 0x20; enabled: 10; indexes of both tables stay

  // ==== Categories (categories.cpp) ====
  // A category whose parent is not a category of its own field is left out
  // of the trees (and logged) when loaded. The writes accept as parent only
  // a category of the same list field (else 301); a root is never made
  // again nor moved (309). A NULL cost factor reads as 1.
  void LoadCategories();  // needs the field lists; a root without slot: EQuillbook(307)
  void ClearCategories();
  int GetCategoryRootIndex(std::int64_t field);  // -1 none
  void LoadFieldCategories(std::int64_t field, CategoryList& list);  // list comes in empty
  [[nodiscard]] int InsertCategory(const Category& category);
  [[nodiscard]] int UpdateCategory(const Category& category);
  int CheckCategoryMove(const Category& category, const CategoryList& list);  // 0 or 2; unknown: EQuillbook(301)
  [[nodiscard]] int DeleteCategories(const std::vector<std::int64_t>& ids, std::int64_t field);
  int CheckCategoriesDeletable(const std::vector<std::int64_t>& ids, const CategoryList& list);

  // ==== Statistics query (statistics.cpp) ====
  // Fills the result part of the request (stat_data.h) from the entries
  // that match its filters. Entries on projects where the current user lacks
  // the needed right (1 for the own entries or those of a managed user,
  // 0x201 otherwise), or on a project that is not cached, are left out and
  // set dataLeftOut. Filters shorter than
  // the list fields count as unset. Throws EQuillbook(301) for a filter
  // project or category that is not cached, EDatabase, and EConvertError when
  // the setting TimeCostF is not a number.
  void QueryStatistics(struct StatData& request);  // StatData: stat_data.h

  // ==== Spending records and the entry list (spendings.cpp) ====
  // The entry list: sort keys from a fixed list (anything else sorts by date
  // and leaves "date" in sortKey), three paging modes (a page; start -1: the
  // last page, start then set to its first row; pageSize -1: every row). A
  // list of all users' entries needs 0x401 on the scope project (else
  // EQuillbook(8)) and shows only the projects of the scope where the viewer
  // holds 0x401. An unknown filter project or category: EQuillbook(301).
  void ListSpendings(SpendingData& data, int spendingtype);
  // Appends one entry read from a row of id,project,date,amount,user,
  // sheetstate and the selected custom columns of the type.
  void ReadSpendingRow(Statement& row, SpendingData& data, std::int64_t spendingtype);
  bool LoadSpendingHead(Spending& spending);  // user, projectId, date; no row: EQuillbook(301)
  // Right 4 on projectId for the own entries, 0x801 for another user's;
  // project not cached: EQuillbook(301); an internal connection: true.
  bool HasSpendingRight(Spending& spending);
  // The enabled custom fields of a spending type, in enabledLogFields order.
  std::vector<LogField> SelectedLogFields(std::int64_t spendingtype);
  // "SELECT id,project,date,amount,user,sheetstate " + ", custom" + id per field.
  static std::string EntryColumnsSql(const std::vector<LogField>& fields);
  // " AND project IN (...)" of the projects of the scope's subtree on which
  // the current user holds 0x401 (empty for the whole tree from the root).
  std::string ViewableProjectsCondition(const Project& scope);
  // Whole part of a day number (toward zero; what is no date:
  // EConvertError), and the Sunday that starts the day's week.
  static bool IsDayNumber(double value);  // finite and within the date core's range
  static std::int64_t EntryDay(TDateTime value);
  static std::int64_t EntryWeekSunday(TDateTime day);

  // ==== Spending writes (spending_writes.cpp) ====
  // Each its own write transaction; a refusal (8, 13, 15, 16) writes
  // nothing. Every write keeps the project totals (AddToProjectTotals). A
  // record needs spendingtype 1 or 2, a finite amount and date and one custom
  // value per selected field of the type (else 306). Insert: 8 without the
  // booking right, 301 for an unknown project or user, 15 for the protected
  // user, 16 for an accepted week; stores the booking user's last used values.
  // Update: the stored entry must be editable; the stored spendingtype is
  // kept (a record of another type: 306); a move to another project needs
  // the booking right (8) and an enabled project (13) there; neither the old
  // nor the new week may be accepted (16). Delete: all or nothing, each id
  // once however often it is listed.
  [[nodiscard]] int InsertSpending(Spending& spending);
  [[nodiscard]] int UpdateSpending(Spending& spending);
  [[nodiscard]] int DeleteSpendings(const std::vector<std::int64_t>& ids);
  // Inside the caller's transaction: 0, 8 (booking right on the stored
  // project), 13 (stored project disabled), 16 (stored week accepted); no
  // entry or its project not cached: EQuillbook(301).
  int CheckSpendingEditable(std::int64_t id);
  // The state of the user's sheet of the date's week (0 without a sheet).
  std::uint8_t WeekSheetState(std::int64_t user, TDateTime date);
  // Binds values[i] from firstIndex + i by fields[i].datatype: text, number,
  // category id; any other datatype (or a missing value) as NULL.
  static void BindCustomValues(Statement& statement, int firstIndex, const std::vector<LogFieldData>& values,
                               const std::vector<LogField>& fields);

  // ==== Weekly time sheets (sheets.cpp) ====
  // A week runs Sunday to Saturday and is keyed by the day number of its
  // Monday. Every operation here keys a sheet by WeekKey of the date it is
  // given, so any day of a week names that week's one sheet.
  static int WeekKey(TDateTime date);  // not a date (NaN, out of range): EConvertError
  // The sheet's id (-1 none); state is set only when the sheet exists.
  std::int64_t FindWeekSheet(std::int64_t userId, TDateTime date, std::uint8_t& state);
  void ListSpendingSheets(SpendingSheetsData& data);  // appends the sheets keyed from..to
  int TryLoadWeekSheet(std::int64_t userId, TDateTime date, SpendingSheet& sheet);
  // A new sheet (id -1) is inserted under the week key of its date (set
  // into sheet.date) with every field; a stored one gets only email and
  // emaildate. No rights check.
  void SaveSheetEmailMarkRows(SpendingSheet& sheet);
  [[nodiscard]] int SaveSheetEmailMark(SpendingSheet& sheet);
  // Submit and withdraw: the sheet's user, or part-1 0x10. Decline, accept and
  // reopen: the user's manager (never for the own sheet) or 0x800 on the root
  // project; submitting a declined sheet again: either of these. Any other
  // change, the unchanged state included: 0x10 on the root project. Copies the
  // state into the user's entries of the week. A state outside 0..3: 306.
  [[nodiscard]] int SetSheetState(std::int64_t userId, TDateTime date, int state, const std::string& note);

  // ==== Weekly totals and a user's week (weekly_totals.cpp) ====
  // Rebuilds the tables and sums time and cost entries per listed user and
  // week; rows of a week outside the tables are skipped. No rights check.
  void LoadWeeklyTotals(WeeklySpendingTotals& totals);
  void LoadUsersSheetStates(WeeklySpendingTotals& totals);  // after LoadWeeklyTotals
  // Appends the entries of one user (data.userId, -1 the current user) and
  // type of the Sunday-to-Saturday week of day, date ascending. Another id
  // (the own one included) needs 0x1 on the root project when the current
  // user manages that user, else 0x401 (EQuillbook(8)).
  void ListUserSpendings(SpendingData& data, TDateTime day, std::int64_t spendingtype);

  // ==== Last used values (last_used.cpp) ====
  // The project and category values of the current user's last booking of
  // the record's spendingtype; none stored: projectId 0.
  void LoadLastUsedValues(Spending& spending);
  // Inside a booking: stores the project and the custom values of the
  // selected fields in the current user's row of useruse (that row only).
  void SaveLastUsedValuesRows(const Spending& spending, const std::vector<LogField>& fields);

  // ==== E-mail queue table (email_queue.cpp) ====
  // Subject and addressees may hold no line break or NUL (else 306).
  void InsertQueuedEmailRows(const EmailObj& e);
  [[nodiscard]] int InsertQueuedEmail(EmailObj e);  // part-1 0x10
  void ListEmailQueue(EmailList& list);
  int TryListEmailQueue(EmailList& list);
  [[nodiscard]] int DeleteQueuedEmails(std::set<std::int64_t> ids);
  [[nodiscard]] int ClearEmailQueue();

  // ==== E-mail reminders (email_reminders.cpp, kept with the e-mail code) ====
  // SaveSheetEmailMarkRows and InsertQueuedEmailRows in one write
  // transaction: a week is never marked as reminded without its e-mail in
  // the queue, nor reminded twice. Part-1 0x10 as for InsertQueuedEmail.
  [[nodiscard]] int SaveSheetEmailMarkWithEmail(SpendingSheet& sheet, EmailObj e);

  // ==== Connection state and caches ====
  sqlite3* db = nullptr;
  StatementCache statementCache;  // emptied before db closes
  bool open = false;
  // Whether the file is in write-ahead-log mode: unknown (empty) from the
  // open until the first write asks or the switch to the log says.
  std::optional<bool> inLogMode;
  // Whether the database's folder copies on write (asked once).
  std::optional<bool> folderCopiesOnWrite;
  int pageSize = 0;  // the database's, once a commit asked
  std::string lastSql;
  // Whether the last failure SQLite reported on this connection came from a
  // data folder without room (ForWantOfRoom); each write and each holder
  // starts without one. A request answered with 303 tells the user so.
  bool failedForWantOfRoom = false;
  // The last failure of this connection as SQLite told it (or the copy of
  // the template), with the system's errno behind it (0 when none is
  // known): what a start that cannot open the database says. Each open
  // starts without one.
  struct Failure {
    int code = SQLITE_OK;
    std::string words;
    int systemErrno = 0;
  } lastFailure;
  User* currentUser = nullptr;  // not owned; set by whoever takes the connection
  bool internal = false;        // every rights check passes
  std::vector<std::unique_ptr<Project>> projectCache;
  std::vector<std::unique_ptr<Category>> categoryCache;
  std::vector<LogField> enabledLogFields;
  std::vector<LogField> logFields;
  std::vector<AccessDef> systemGrants;
  std::unordered_map<std::int64_t, Project*> projectById;
  std::map<std::int64_t, Category*> categoryById;
  std::map<std::int64_t, Project*> projectByAccessId;
  Project* rootProject = nullptr;
  // A tree of LoadProjectsForWrites: the live one's version (-1 when the
  // live tree is an ordinary load), and the one kept between transactions.
  struct KeptProjectTree {
    std::vector<std::unique_ptr<Project>> projects;
    std::unordered_map<std::int64_t, Project*> byId;
    std::map<std::int64_t, Project*> byAccessId;
    Project* root = nullptr;
    std::int64_t version = -1;
  };
  std::int64_t liveTreeVersion = -1;
  KeptProjectTree keptTree;
  std::vector<Category*> categoryRoots;
  std::map<std::int64_t, int> fieldRootIndex;
  std::map<std::string, std::string> configs;
  LogCallback logCallback;

  // Set before Open: where a missing database is copied from (empty: the
  // installation's template), the regional settings behind the default
  // settings, and the busy waits (BusySleepMs: the longest sleep between
  // two tries, and all the sleeps; tests shorten them).
  std::string templatePath;
  RegionalSettings regional;
  int busySleepMs = kBusySleepMs;
  int busyLimitMs = kBusyLimitMs;
  // Set by the pool: once it is true, waits for a lock give up and running
  // statements end with SQLITE_INTERRUPT (the stop of the service).
  const std::atomic<bool>* interrupted = nullptr;
  bool Interrupted() const { return interrupted != nullptr && interrupted->load(std::memory_order_relaxed); }
  // For long loops outside the database (downloads, exports, tables): one
  // relaxed load, cheap enough for every row. EInterrupted once the stop
  // interrupted the pool, so that the request is turned away rather than
  // cut off in the middle of its reply.
  void ThrowIfInterrupted() const {
    if (Interrupted()) throw EInterrupted(SQLITE_INTERRUPT, "interrupted by the stop of the service", std::string());
  }

  // Users whose password UpdateUserRow wrote (undone with a rolled back write).
  std::vector<std::int64_t> changedPasswords;

  // The writers' queue of the file (set by Open; see writer_queue.h),
  // whether this connection holds its turn now (a member of a group then
  // runs on the leader's handle in db), and the read transaction of the page
  // that runs on it, if any.
  std::shared_ptr<WriterQueue> writerQueue;
  bool holdsWriterTurn = false;
  ReadTransaction* openRead = nullptr;

 private:
  bool CreateFromTemplate(const std::string& path);
  // The parts of LoadProjects: the tree as stored (repaired where broken),
  // and the current user's flags on it.
  bool ReuseOrBuildShortTree();
  void BuildProjectTree(bool full);
  // kept: the tree is a kept one, reset to a short load on the way.
  void MarkProjectsForUser(bool full, bool kept);
  static void ResetToShortLoad(Project& project);
  // Makes the kept tree of that version the live one (the live one is
  // cleared first); false when none is kept.
  bool TakeKeptTree(std::int64_t version);
  void LogDbErrorLine(int code, const std::string& message);
};
