// Every action of the web interface, posted by a user who holds no right at
// all (a new user in no group, without grants) with parameters that name rows
// of the sample data: it is refused and nothing is written, unless its row
// says why every user may post it. The super administrator's post of the
// same request then goes through, so a refusal is never that of a malformed
// request or of a row that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "platform/http/url_coding.h"
#include "service/db/connection.h"
#include "service/db/pool.h"
#include "service/db/statement.h"
#include "web_test_support.h"

namespace {

// What the user without rights gets.
enum class AsNobody {
  Refused,   // "Access denied." and nothing written
  Allowed,   // his own data: no error, something written
  NoEffect,  // no error and nothing written
};

struct ActionCase {
  std::string action;
  std::vector<std::pair<std::string, std::string>> params;  // before URL encoding
  AsNobody asNobody = AsNobody::Refused;
  std::string why = {};      // for every row that is not refused: why any user may post it
  bool adminWrites = true;   // the super administrator's post changes stored data
};

// A week no sample sheet reaches, so no lock gets in the way.
const std::string kFreeDay = "2030-01-08";
const std::string kUserListCsv =
    "Username,Password (not exported),Name,Email,Manager (username)\r\n"
    "newbie,pw-newbie1,New Person,new.person@example.com,admin\r\n";

// Sample rows: project 13 "Backend" (below 12 "Product 2.0", 11 "Development"),
// entry 782 (time, user 11, this week) and 781, note 7 on project 12, grant 4
// on project 11, system grants 3 and 5, user 5 "lchen" and user 2 "user1"
// (without entries), group 1 "Development" with member accessor 4, field 2
// (a text of time entries) and the categories of the list field 1.
// Added before each case: the disabled field 5, the unused category 21 and
// the queued e-mail 1.
// One row at least per registered action; a new action without a row fails.
const ActionCase kActions[] = {
    {"add_spending",
     {{"date", kFreeDay}, {"amount", "2"}, {"project", "13"}, {"sptype", "1"}, {"custom1", "3"},
      {"custom2", "Refactoring"}, {"user", "5"}}},
    {"edit_spending",
     {{"id", "782"}, {"date", kFreeDay}, {"amount", "7"}, {"project", "17"}, {"sptype", "1"}, {"custom1", "11"},
      {"custom2", "Changed"}}},
    {"delete_spending", {{"ids", "781"}}},
    {"edit_sheet", {{"user", "5"}, {"newstate", "1"}, {"date", kFreeDay}, {"note", ""}}},
    {"edit_sheet",
     {{"newstate", "1"}, {"date", kFreeDay}, {"note", "My week"}},
     AsNobody::Allowed,
     "everybody submits his own week"},
    {"init", {{"sample", "1"}}, AsNobody::NoEffect, "the first-time set-up is over: nothing to do", false},
    {"add_project", {{"name", "New project"}, {"parent", "11"}}},
    {"edit_project", {{"id", "13"}, {"name", "Server"}, {"parent", "12"}}},
    {"delete_project", {{"ids", "20"}}},
    {"set_projectpm", {{"id", "13"}, {"overrule", "1"}}},
    {"set_projectmngr", {{"id", "13"}, {"manager", "5"}}},
    // The totals of the sample data are right already: the administrator's
    // recalculation succeeds without a change.
    {"recalc", {}, AsNobody::Refused, "", false},
    {"add_comment", {{"id", "13"}, {"text", "A new note"}}},
    {"edit_comment", {{"noteid", "7"}, {"text", "Changed note"}}},
    {"del_comment", {{"id", "12"}, {"noteid", "7"}}},
    {"add_projectpm", {{"accessor", "5"}, {"applysub", "1"}, {"rights", "4"}, {"id", "13"}}},
    {"edit_projectpm", {{"accessor", "5"}, {"applysub", "1"}, {"rights", "1"}, {"id", "11"}, {"edit_id", "4"}}},
    {"delete_projectpm", {{"ids", "4"}}},
    {"add_user",
     {{"name", "New Person"}, {"username", "newbie"}, {"password", "pw-newbie1"}, {"email", ""}, {"manager", "1"},
      {"grp", "x"}}},
    {"edit_user",
     {{"id", "5"}, {"name", "Li Chen-Wu"}, {"username", "lchen"}, {"password", ""},
      {"email", "li.chen@example.com"}, {"manager", "4"}}},
    {"delete_user", {{"ids", "2"}}},
    {"add_group", {{"name", "Support"}}},
    {"edit_group_manager", {{"id", "1"}, {"manager", "5"}}},
    {"edit_group_name", {{"id", "1"}, {"name", "Engineering"}}},
    {"delete_group", {{"id", "1"}}},
    {"edit_group_adduser", {{"id", "1"}, {"accs", "8"}}},
    {"edit_group_deluser", {{"id", "1"}, {"accs", "4"}}},
    {"import_userlist", {{"importdata", kUserListCsv}}},
    {"add_systempm", {{"syspart", "2"}, {"accessor", "5"}, {"rights", "1"}}},
    {"edit_systempm", {{"syspart", "2"}, {"accessor", "5"}, {"rights", "1"}, {"edit_id", "3"}}},
    {"delete_systempm", {{"ids", "5"}}},
    {"add_field", {{"name", "Ticket"}, {"datatype", "0"}, {"spendingtype", "1"}, {"enabled", "1"}}},
    {"edit_field", {{"id", "2"}, {"name", "Remark"}, {"enabled", "1"}}},
    {"del_field", {{"id", "5"}}},
    {"add_cat", {{"name", "Design"}, {"parent", "2"}, {"fieldid", "1"}, {"enabled", "1"}, {"costf", "4.5"}}},
    {"edit_cat",
     {{"id", "3"}, {"name", "Coding"}, {"parent", "2"}, {"fieldid", "1"}, {"enabled", "1"}, {"costf", "4.75"}}},
    {"del_cat", {{"ids", "21"}, {"fieldid", "3"}}},
    {"edit_settings", {{"nf", "0"}, {"cf", "CHF"}, {"df", "0"}, {"datedow", "1"}, {"costf", "25"}}},
    {"email_sendtest", {{"addr", "someone@example.com"}}},
    {"email_delete", {{"id", "1"}}},
    {"email_clear", {}},
};

const char* const kNobodyPassword = "pw-nobody1";

std::string Body(const ActionCase& c) {
  std::string body = "act=" + c.action;
  for (const auto& [name, value] : c.params) body += "&" + URL_Encode(name) + "=" + URL_Encode(value);
  return body;
}

// Every stored row of every table, in a fixed order: table name -> rows.
using Contents = std::map<std::string, std::multiset<std::string>>;

Contents ReadContents(WebEnvironment& env) {
  PooledConnection connection(*env.module->pool);
  std::vector<std::string> tables;
  {
    Statement names(*connection, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (names.Step()) tables.push_back(names.ColumnText(0));
  }
  Contents contents;
  for (const std::string& table : tables) {
    Statement rows(*connection, "SELECT * FROM \"" + table + "\"");
    const int columns = sqlite3_column_count(rows.Handle());
    auto& stored = contents[table];
    while (rows.Step()) {
      std::string row;
      for (int i = 0; i < columns; ++i) row += (rows.ColumnIsNull(i) ? "<null>" : rows.ColumnText(i)) + "|";
      stored.insert(row);
    }
  }
  return contents;
}

std::set<std::string> ChangedTables(const Contents& before, const Contents& after) {
  std::set<std::string> changed;
  for (const auto& [table, rows] : after) {
    const auto found = before.find(table);
    if (found == before.end() || found->second != rows) changed.insert(table);
  }
  for (const auto& [table, rows] : before) {
    if (!after.count(table)) changed.insert(table);
  }
  return changed;
}

// The ERR messages the page after an action shows.
std::vector<std::string> Errors(const Answer& page) {
  static const std::regex box("<div class='msgbox_ERR'>(.*?)</div>");
  std::vector<std::string> errors;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), box), end; it != end; ++it) {
    errors.push_back((*it)[1].str());
  }
  return errors;
}

class ActionContractTest : public ::testing::Test {
 protected:
  // The sample data with the user without rights, taken once for all cases.
  static void SetUpTestSuite() {
    snapshotDir_ = std::make_unique<TempDir>();
    WebEnvironment env;
    std::filesystem::create_directories(env.dir.path() + "stdata");
    std::filesystem::copy_file(PLANDORU_SAMPLE_SQL, env.dir.path() + "stdata/sampledata.sql");
    Browser admin{env};
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
    ASSERT_EQ(admin.Post("act=init&sample=1").status, 303);
    ASSERT_EQ(admin.Post(std::string("act=add_user&name=Nobody&username=nobody&password=") + kNobodyPassword +
                         "&email=&grp=x")
                  .status,
              303);
    ASSERT_EQ(admin.Post("act=add_field&name=Unused&datatype=0&spendingtype=2&enabled=0").status, 303);
    ASSERT_EQ(admin.Post("act=add_cat&name=Unused&parent=12&fieldid=3&enabled=1&costf=1").status, 303);
    ASSERT_EQ(Errors(admin.Get("/?page=settings")), std::vector<std::string>{});
    env.Sql("INSERT INTO emailqueue(id, subject, content, addressees, date) VALUES(1, 's', 'c', 'a@example.com', 46000.5)");
    ASSERT_EQ(env.SqlText("SELECT COUNT(*) FROM users WHERE usr = 'nobody' AND manager = 1"), "1");
    ASSERT_EQ(env.SqlText("SELECT COUNT(*) FROM logfields WHERE id = 5 AND enabled = 0"), "1");
    ASSERT_EQ(env.SqlText("SELECT name FROM categories WHERE id = 21"), "Unused");
    env.Sql("VACUUM INTO '" + SnapshotPath() + "'");
  }
  static void TearDownTestSuite() { snapshotDir_.reset(); }
  static std::string SnapshotPath() { return snapshotDir_->path() + "sample.db"; }

  static std::unique_ptr<TempDir> snapshotDir_;
};

std::unique_ptr<TempDir> ActionContractTest::snapshotDir_;

TEST_F(ActionContractTest, EveryRegisteredActionHasARow) {
  std::set<std::string> rows;
  for (const ActionCase& c : kActions) rows.insert(c.action);
  for (const auto& [name, entry] : StandardWebTables().actions) {
    EXPECT_TRUE(rows.count(name)) << "action \"" << name << "\" has no row in kActions";
    rows.erase(name);
  }
  EXPECT_EQ(rows, std::set<std::string>{}) << "rows of actions that are not registered";
}

TEST_F(ActionContractTest, AUserWithoutRightsIsRefusedAndNothingIsWritten) {
  const WebTables tables = StandardWebTables();
  for (const ActionCase& c : kActions) {
    SCOPED_TRACE(Body(c));
    const auto entry = tables.actions.find(c.action);
    ASSERT_NE(entry, tables.actions.end());
    // Whoever may post it without a right is declared so.
    if (c.asNobody != AsNobody::Refused) {
      EXPECT_FALSE(c.why.empty());
      EXPECT_EQ(entry->second.needs.kind(), Needs::Kind::AnyUser);
    }

    WebEnvironment env;
    std::filesystem::copy_file(SnapshotPath(), env.dir.path() + "data/quillbook.db");
    Browser nobody{env};
    Browser admin{env};
    ASSERT_EQ(nobody.Login("nobody", kNobodyPassword).status, 303);
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);

    const Contents before = ReadContents(env);
    ASSERT_EQ(nobody.Post(Body(c)).status, 303);
    const Contents afterNobody = ReadContents(env);
    const std::vector<std::string> errors = Errors(nobody.Get("/?page=settings"));
    switch (c.asNobody) {
      case AsNobody::Refused:
        EXPECT_EQ(errors, std::vector<std::string>{"Access denied."});
        EXPECT_EQ(ChangedTables(before, afterNobody), std::set<std::string>{});
        break;
      case AsNobody::Allowed:
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_NE(ChangedTables(before, afterNobody), std::set<std::string>{});
        break;
      case AsNobody::NoEffect:
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(ChangedTables(before, afterNobody), std::set<std::string>{});
        break;
    }

    // The control: the same request goes through for the super administrator.
    ASSERT_EQ(admin.Post(Body(c)).status, 303);
    const Contents afterAdmin = ReadContents(env);
    EXPECT_EQ(Errors(admin.Get("/?page=settings")), std::vector<std::string>{}) << "the administrator's post";
    EXPECT_EQ(ChangedTables(afterNobody, afterAdmin).empty(), !c.adminWrites) << "the administrator's post";
  }
}

}  // namespace
