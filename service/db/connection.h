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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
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
#include "user.h"
#include "weekly_totals.h"

// True for every SQLite result other than SQLITE_OK, SQLITE_ROW and SQLITE_DONE.
bool StepFailed(int result);
// sqlite3_step, retried while SQLITE_BUSY every sleepMs until limitMs of
// sleeping is reached; returns the last result.
int StepWithRetry(sqlite3_stmt* statement, int sleepMs = 200, int limitMs = 10000);
// The busy handler of every connection; argument is the connection (for its
// busy limits) or null for the standard 200 ms / 10 s.
int BusyHandler(void* argument, int count);

// Rights bits with every implied bit added, and the test of a mask against a grant.
std::int32_t ExpandRights(std::int32_t rights);
bool HasRights(std::int32_t granted, std::int32_t mask);
bool ContainsId(const std::vector<std::int64_t>& ids, std::int64_t id);

// The template database beside the program: ProgramDir + "../stdata/ref.db".
std::string DefaultTemplatePath();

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
  // default settings. The outcome is the `open` flag.
  void Open(const std::string& path);
  void Close();
  void Log(int level, const std::string& text);
  void TraceSql(const std::string& sql);
  void Prepare(sqlite3_stmt** statement, const std::string& sql);  // prefer Statement
  int Exec(const std::string& sql);
  void ExecOrThrow(const std::string& sql);
  void ExecText(const std::string& sql);
  void BeginImmediate();
  void Rollback();
  std::int64_t QueryInt64(const std::string& sql);  // no row: EQuillbook(311)
  double QueryDouble(const std::string& sql);
  std::int64_t LastInsertRowId();
  int Changes();  // rows changed by the last statement
  void LogDbError();
  void ReportDbError();
  // The exception report (type, message, call stack) at level 2.
  void ReportException(const std::exception& e);
  void ClearCaches();
  void LoadBaseData();

  // ==== Write transactions and try reads (write_transaction.cpp) ====
  // The write pattern: "BEGIN IMMEDIATE", ClearCaches, LoadBaseData, work,
  // "COMMIT TRANSACTION". work returns 0, or a refusal code it reports without
  // throwing (the unchanged transaction is then committed). EQuillbook gives
  // its code (>= 300 logged), EDatabase 303, any other exception 306; every
  // exception, also a foreign one that is passed on, rolls back.
  int RunWrite(const std::function<int()>& work);
  // The try pattern around a read: 0, or the code of its failure (logged).
  int RunTry(const std::function<void()>& read);

  // ==== Settings table (configs.cpp) ====
  void LoadConfigs();
  void InsertConfigRows(const std::map<std::string, std::string>& pairs);
  void ReplaceConfigRows(const std::map<std::string, std::string>& pairs);
  void SaveConfigsRows(const std::map<std::string, std::string>& pairs);
  int SaveConfigs(const std::map<std::string, std::string>& pairs);
  int WriteDefaultConfigs();

  // ==== Schema upgrade and column upkeep (schema.cpp) ====
  int UpgradeSchema();
  bool ColumnExists(const std::string& table, const std::string& column);
  void AddColumn(const std::string& table, const std::string& column, const std::string& type);
  void AddColumnIfMissing(const std::string& table, const std::string& column, const std::string& type);
  // Removes the column with ALTER TABLE ... DROP COLUMN, so indexes and
  // constraints stay; a column that is not there (exact case) changes nothing.
  void DropColumn(const std::string& table, const std::string& column);

  // ==== Consistency repair and project totals (consistency.cpp) ====
  void CheckConsistency(bool repair, bool report);
  // project_totals.cpp: inside the caller's transaction; the cached values
  // are not changed. Spending type 1 counts as time, 2 as cost, others nowhere.
  void AddToProjectTotals(Project* project, double amount, std::int64_t spendingtype);  // and every ancestor
  void AddToProjectTotal(Project* project, double amount, std::int64_t spendingtype);
  int RecalculateProjectTotals();  // part-1 0x20, else 8
  // Adds every time and cost entry to its cached project and each ancestor
  // (an entry whose project is not cached counts nowhere).
  void SumProjectTotals(std::map<std::int64_t, double>& time, std::map<std::int64_t, double>& expenses);

  // ==== Sample data and online backup (backup.cpp) ====
  // Copies the database into a private temporary file beside path (mode
  // 0600) and renames it over path only when the copy is complete.
  bool BackupToFile(const std::string& path);
  bool BackupToFileChecked(const std::string& path);  // system right 0x20 of part 1, else EQuillbook(8)

  // ==== Rights model (rights.cpp) ====
  std::int32_t GetSystemRights(std::int64_t part);
  bool HasSystemRight(std::int64_t part, std::int32_t mask);
  void RequireSystemRight(std::int64_t part, std::int32_t mask);

  // ==== System access grants (sys_access.cpp) ====
  void LoadSysAccess();
  int UpdateSysAccess(const AccessDef& grant);
  int InsertSysAccess(const AccessDef& grant);
  int DeleteSysAccess(const std::vector<std::int64_t>& ids);
  void RequireAdmin();

  // ==== Users (users.cpp) ====
  // A user's `pwd` given to InsertUser/UpdateUser is the new password in
  // clear, or already HashPassword's form (empty: none, or keep the stored
  // one); only HashPassword's form is ever stored, never the letter form. Login names are unique and not empty, managers name existing
  // users (else 301). Changing the password, login or manager of the
  // protected user, or of a user with more system rights than the actor,
  // needs part-1 0x20 or being that user.
  bool LoadUser(User& user);
  void AddGroupsOf(std::vector<std::int64_t>& groups, std::int64_t accessor);
  int TryLoadUser(User& user, bool& found);
  // The login's password test; an old letter-form stored password that
  // matches is re-stored as a hash at once (a failed re-store is only logged).
  bool VerifyUserPassword(User& user, const std::string& password);
  bool IsManagerOf(std::int64_t userId);
  bool ManagesAnyUser();
  void ListManagedUsers(UserListData& list);
  void ListUsers(UserListData& list, bool enabledOnly);
  int TryListUsers(UserListData& list, bool enabledOnly);
  void InsertUserRows(User& user, const std::vector<std::int64_t>& groupIds);
  int InsertUser(User& user, const std::vector<std::int64_t>& groupIds);
  void UpdateUserRow(User& user);
  int UpdateUser(User& user);
  int SetUserGroups(User& user, const std::vector<std::int64_t>& groupIds);
  int DeleteUsers(const std::vector<std::int64_t>& ids);
  std::int64_t GetUndeletableUserId();  // none: EQuillbook(311)
  // Rights checks of user writes (user_rights.cpp): 0 or a result code.
  int MayUpdateUser(User& user);  // copies the stored accessor id into the record
  int MayDeleteUsers(const std::vector<std::int64_t>& ids);
  // True when the user holds, in some system part, a right the current user lacks.
  bool OutranksCurrentUser(const User& user);

  // ==== Groups and memberships (groups.cpp) ====
  // Adding a member to a group whose grants (system, or project grants
  // beyond the actor's own rights there) exceed the actor's needs part-1
  // 0x20; a member must name an existing accessor (else 301).
  void ListGroups(GroupListData& list);
  int InsertGroup(Group& group);
  void LoadGroup(Group& group);  // silent without part-2 0x1; no such group: EQuillbook(301)
  void ListGroupMemberships(GroupMembershipList& list);
  void ListGroupMembers(const Group& group, GroupMemberData& data);
  int SetGroupName(const Group& group);
  int SetGroupManager(const Group& group);
  void InsertGroupMemberRows(std::int64_t groupId, const GroupMemberData& data);
  int InsertGroupMembers(std::int64_t groupId, const GroupMemberData& data);
  void DeleteGroupMemberRows(std::int64_t groupId, const GroupMemberData& data);
  int DeleteGroupMembers(std::int64_t groupId, const GroupMemberData& data);
  int DeleteGroup(std::int64_t groupId);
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
  void LoadProjects(bool full);
  void SortProjectTree(Project& project);
  // Effective rights of the current user, unexpanded (test with HasRights).
  std::int32_t GetProjectRights(const Project& project);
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
  int InsertProject(Project& project);
  int UpdateProject(Project& project);
  int SetProjectManager(const Project& project);  // the manager must be a user (else 301)
  int SetProjectPermOverride(const Project& project);
  int DeleteProjects(const std::vector<std::int64_t>& ids);
  void LoadProjectDetails(Project& project);  // no row: EQuillbook(301)
  int CheckProjectMove(const Project& project);
  int CheckProjectsDeletable(const std::vector<std::int64_t>& ids);

  // ==== Project access grants (project_access.cpp) ====
  // A grant holds project bits only (0x0FFF) and applysub 0, 1 or 2 (else
  // 306). Inserting or editing a grant with 0x200, 0x400 or 0x800 needs
  // part-4 0x1000, 0x2000 or 0x4000 besides 0x20 on the project.
  void InsertProjectAccessRows(const AccessDef& grant, bool skipChecks);
  int InsertProjectAccess(const AccessDef& grant);
  int UpdateProjectAccess(const AccessDef& grant);
  int DeleteProjectAccess(const std::vector<std::int64_t>& ids);
  std::int32_t GetGrantProjectRights(std::int64_t grantId);  // grant not cached: EQuillbook(301)
  void GetInheritedAccess(AccessDefList& list, const Project& project, const AccessorListData& accessors);
  void ListAccessOfManagedProjects(AccessDefList& list);
  // The accessor id of the user's entry in the list, -1 when it has none.
  static std::int64_t AccessorOfUser(std::int64_t userId, const AccessorListData& accessors);

  // ==== Project notes (project_notes.cpp) ====
  void LoadProjectNotes(Project& project);  // appends to project.notes
  void LoadNoteOwner(ProjectNote& note);     // sets project and user; no note: EQuillbook(301)
  int InsertProjectNote(const ProjectNote& note);
  int UpdateProjectNote(ProjectNote& note);
  int DeleteProjectNote(ProjectNote& note);

  // ==== Custom fields and their columns (fields.cpp) ====
  void LoadLogFields();  // defined in base_data.cpp with the rest of the base data
  // Not found: an empty name and id, datatype and spendingtype -1.
  LogField GetLogField(std::int64_t id);
  void RequireFieldsWriteRight();  // part-3 0x10, else EQuillbook(8)
  // datatype 0, 1 or 2 and spendingtype 1 or 2, else 306. Adds the columns
  // "custom" + id to spendings and useruse (a list field also gets its root
  // category) and, once committed, sets field.id.
  int InsertLogField(LogField& field);
  int UpdateLogField(const LogField& field);
  int DeleteLogField(std::int64_t id);  // part-3 0x20; enabled: 10; indexes of both tables stay

  // ==== Categories (categories.cpp) ====
  // A category whose parent is not a category of its own field is left out
  // of the trees (and logged) when loaded. The writes accept as parent only
  // a category of the same list field (else 301); a root is never made
  // again nor moved (309). A NULL cost factor reads as 1.
  void LoadCategories();  // needs the field lists; a root without slot: EQuillbook(307)
  void ClearCategories();
  int GetCategoryRootIndex(std::int64_t field);  // -1 none
  void LoadFieldCategories(std::int64_t field, CategoryList& list);  // list comes in empty
  int InsertCategory(const Category& category);
  int UpdateCategory(const Category& category);
  int CheckCategoryMove(const Category& category, const CategoryList& list);  // 0 or 2; unknown: EQuillbook(301)
  int DeleteCategories(const std::vector<std::int64_t>& ids, std::int64_t field);
  int CheckCategoriesDeletable(const std::vector<std::int64_t>& ids, const CategoryList& list);

  // ==== Statistics query (statistics.cpp) ====

  // ==== Spending records and the entry list (spendings.cpp) ====

  // ==== Spending writes (spending_writes.cpp) ====

  // ==== Weekly time sheets (sheets.cpp) ====

  // ==== Weekly totals and a user's week (weekly_totals.cpp) ====

  // ==== Last used values (last_used.cpp) ====

  // ==== E-mail queue table (email_queue.cpp) ====
  int InsertQueuedEmail(EmailObj e);
  void ListEmailQueue(EmailList& list);
  int TryListEmailQueue(EmailList& list);
  int DeleteQueuedEmails(std::set<std::int64_t> ids);
  int ClearEmailQueue();

  // ==== E-mail reminders (email_reminders.cpp, kept with the e-mail code) ====
  // Stores a week's reminder mark (a sheet with id -1 is inserted with its
  // date, user, state, note, changed, email and emaildate; a stored one gets
  // only email and emaildate) and queues the reminder e-mail, in one write
  // transaction: both or neither. Part-1 0x10 as for InsertQueuedEmail.
  int SaveSheetEmailMarkWithEmail(SpendingSheet& sheet, EmailObj e);

  // ==== Fields ====
  sqlite3* db = nullptr;
  bool open = false;
  std::string lastSql;
  User* currentUser = nullptr;  // not owned; set by whoever takes the connection
  bool internal = false;        // every rights check passes
  std::vector<std::unique_ptr<Project>> projectCache;
  std::vector<std::unique_ptr<Category>> categoryCache;
  std::vector<LogField> enabledLogFields;
  std::vector<LogField> logFields;
  std::vector<AccessDef> systemGrants;
  std::map<std::int64_t, Project*> projectById;
  std::map<std::int64_t, Category*> categoryById;
  std::map<std::int64_t, Project*> projectByAccessId;
  Project* rootProject = nullptr;
  std::vector<Category*> categoryRoots;
  std::map<std::int64_t, int> fieldRootIndex;
  std::map<std::string, std::string> configs;
  LogCallback logCallback;

  // Set before Open: where a missing database is copied from (empty: the
  // installation's template), the regional settings behind the default
  // settings, and the busy waits (200 ms steps up to 10 s).
  std::string templatePath;
  RegionalSettings regional;
  int busySleepMs = 200;
  int busyLimitMs = 10000;

 private:
  void ClearProjectAndCategoryCaches();
  bool CreateFromTemplate(const std::string& path);
  void LogDbErrorLine(int code, const std::string& message);
};
