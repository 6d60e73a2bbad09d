// Every page of the web interface, rendered by the real dispatcher for the
// super administrator on the sample data: each fills every placeholder of
// its template (or names it as allowed to stay empty), and stored text of
// any kind never breaks out of its place in the page.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "service/db/connection.h"
#include "service/db/pool.h"
#include "platform/http/url_coding.h"
#include "service/db/statement.h"
#include "web_test_support.h"

namespace {

// One row per registered page: the address it is shown with (after
// "/?page=<name>") and the placeholders its template may leave empty.
// A page that is registered without a row fails the test.
struct PageCase {
  std::string page;
  std::string query;
  std::set<std::string> mayStayEmpty;  // trimmed, upper case
  std::string expectedError = {};       // the one ERR message the page must show (none when empty)
};

const PageCase kPages[] = {
    {"spendings", "", {}},
    {"spendings", "user=5", {}},
    {"spendings_weekly", "user=5&wk=1", {}},
    {"spendings_weekly", "", {}},
    {"timesheet_status_users", "", {}},
    {"timesheet_status_personal", "", {}},
    {"project_list", "", {}},
    {"projects", "", {}},
    {"newproject", "", {}},
    {"project", "id=4", {}},
    {"vproject", "id=4", {}},
    {"projectpm", "id=4", {}},
    {"projectspm", "", {}},
    {"users", "", {}},
    {"users", "fe=0&startfrom=15", {}},
    {"groups", "", {}},
    {"group", "id=1", {}},
    {"grouppm", "id=2", {}},
    {"systempm", "", {}},
    {"users_import", "", {}},
    {"users_import_verify", "", {}, "No file is uploaded."},
    {"fields", "", {}},
    {"fields", "fe=0", {}},
    {"categories", "fieldid=1", {}},
    {"settings", "", {}},
    {"system", "", {}},
    {"emailqueue", "", {}},
    {"time_entry_list", "", {}},
    {"time_entry_list", "au=1&range=5&sortkey=prj&sortdir=asc&startfrom=-1", {}},
    {"cost_entry", "au=1&sortkey=amount&pagesize=-1", {}},
    {"reports", "", {}},
    {"rproject", "", {}},
    {"rproject", "prj=-1", {}},
    {"rproject", "prj=-1&expdt=1&vr=1", {}},
    {"stats", "", {}},
    {"stats", "cf=0&grp=0.-2.&lvl=2&fspl=-2&sptype=-1", {}},
    {"stats", "cf=0&grp=-3.&fspl=0&format=graph", {}},
    {"stats", "cf=0&grp=0.-2.&format=graph", {}, "Grouping is not supported in graphs"},
    {"statsimg", "gran=3&range=2&grp=-2.&fspl=0", {}},
};

// Stored text that would break out of an HTML attribute, a script string or
// a script element, and a line separator that ends a script string in older
// engines.
const std::string kPoison = "</script>'\"\xE2\x80\xA8<img src=x onerror=alert(1)>";

// Where outside text is stored. Each statement appends the poison to the
// stored text (the logins stay usable: only those of other users change).
const char* const kPoisonStatements[] = {
    "UPDATE users SET name = name || ?1, email = email || ?1",
    "UPDATE users SET usr = usr || ?1 WHERE usr <> 'admin'",
    "UPDATE groups SET name = name || ?1",
    "UPDATE projects SET name = name || ?1, descr = descr || ?1, code = code || ?1",
    "UPDATE projectnotes SET content = content || ?1",
    "UPDATE logfields SET name = name || ?1",
    "UPDATE categories SET name = name || ?1",
    "UPDATE spendingsheets SET note = note || ?1",
    "INSERT INTO emailqueue(subject, content, addressees, date) VALUES(?1, ?1, ?1, 46000.5)",
    "UPDATE configs SET value = value || ?1 WHERE name IN ('CurSym', 'TimeCostF', 'SenderEmail', 'EmailUsr', "
    "'EmailRemindSubj', 'EmailRemindText', 'ExternalIP', 'EmailServerIP')",
};

class PageContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(env.dir.path() + "stdata");
    std::filesystem::copy_file(PLANDORU_SAMPLE_SQL, env.dir.path() + "stdata/sampledata.sql");
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
    ASSERT_EQ(admin.Post("act=init&sample=1").status, 303);
  }

  // Text custom fields keep their values in columns of their own.
  void PoisonStoredText() {
    PooledConnection connection(*env.module->pool);
    std::vector<std::string> statements(std::begin(kPoisonStatements), std::end(kPoisonStatements));
    Statement fields(*connection, "SELECT id FROM logfields WHERE datatype = 0");
    while (fields.Step()) {
      const std::string column = "custom" + std::to_string(fields.ColumnInt64(0));
      statements.push_back("UPDATE spendings SET " + column + " = COALESCE(" + column + ", '') || ?1");
    }
    for (const std::string& sql : statements) {
      Statement update(*connection, sql);
      update.BindText(1, kPoison).Execute();
    }
  }

  static std::string Address(const PageCase& c) { return "/?page=" + c.page + (c.query.empty() ? "" : "&" + c.query); }

  std::set<std::string> LeftUnset(const std::string& page) {
    std::set<std::string> names;
    const std::string prefix = "Page " + page + " left unset: ";
    for (const LogLine& line : env.Logs()) {
      if (line.text.rfind(prefix, 0) != 0) continue;
      std::string rest = line.text.substr(prefix.size());
      size_t start = 0;
      while (start <= rest.size()) {
        const size_t comma = rest.find(',', start);
        names.insert(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    return names;
  }

  WebEnvironment env;
  Browser admin{env};
};

TEST_F(PageContractTest, EveryRegisteredPageHasARow) {
  std::set<std::string> rows;
  for (const PageCase& c : kPages) rows.insert(c.page);
  for (const auto& [name, entry] : env.front->pages) {
    EXPECT_TRUE(rows.count(name)) << "page \"" << name << "\" has no row in kPages";
  }
}

TEST_F(PageContractTest, EveryPlaceholderIsFilledOrAllowedToStayEmpty) {
  for (const PageCase& c : kPages) {
    const Answer answer = admin.Get(Address(c));
    EXPECT_EQ(answer.status, 200) << c.page;
    if (c.expectedError.empty()) {
      EXPECT_EQ(answer.body.find("msgbox_ERR"), std::string::npos) << c.page << ": " << answer.body.substr(0, 2000);
    } else {
      EXPECT_NE(answer.body.find("<div class='msgbox_ERR'>" + c.expectedError + "</div>"), std::string::npos) << c.page;
    }
    for (const std::string& name : LeftUnset(c.page)) {
      EXPECT_TRUE(c.mayStayEmpty.count(name)) << "page \"" << c.page << "\" leaves <%" << name << "%> unset";
    }
  }
}

// Hostile text never breaks out of its place in the page: no markup, no
// script ended early, no raw line separator in a script.
void ExpectItStaysInItsPlace(const std::string& body, const std::string& where) {
  static const std::regex scriptBlock("<script[^>]*>([\\s\\S]*?)</script>", std::regex::icase);
  EXPECT_EQ(body.find("<img src=x onerror"), std::string::npos) << where << " lets markup through";
  EXPECT_EQ(body.find("</script>'\""), std::string::npos) << where << " lets a script end through";
  // Every script element ends where the template ends it, and holds no
  // raw line separator.
  size_t opened = 0, closed = 0;
  for (size_t at = body.find("<script"); at != std::string::npos; at = body.find("<script", at + 1)) ++opened;
  for (size_t at = body.find("</script>"); at != std::string::npos; at = body.find("</script>", at + 1)) ++closed;
  EXPECT_EQ(opened, closed) << where;
  for (std::sregex_iterator it(body.begin(), body.end(), scriptBlock), end; it != end; ++it) {
    EXPECT_EQ((*it)[1].str().find("\xE2\x80\xA8"), std::string::npos) << where << " has a raw U+2028 in a script";
  }
}

TEST_F(PageContractTest, HostileStoredTextNeverBreaksOut) {
  PoisonStoredText();
  for (const PageCase& c : kPages) ExpectItStaysInItsPlace(admin.Get(Address(c)).body, c.page);
}

// What was typed into a form whose save was refused (jkowalski may add no
// project under Internal) comes back to the form's page; hostile text in it
// stays in its place there too.
TEST_F(PageContractTest, HostileTypedTextOfARefusedFormNeverBreaksOut) {
  Browser manager{env};
  ASSERT_EQ(manager.Login("jkowalski", "demo").status, 303);
  const std::string typed = URL_Encode(kPoison);
  const Answer refused = manager.Post("page=projects&act=add_project&parent=16&status=2&prio=1&due=2030-02-01"
                                      "&progress=0&work=0&enabled=1&name=" + typed + "&descr=" + typed);
  const Answer form = manager.Follow(refused);
  ASSERT_NE(form.body.find("var refusedform = [["), std::string::npos) << "the form is not shown again";
  ExpectItStaysInItsPlace(form.body, "the refused new project's form");
}

}  // namespace
