// The entry list pages and their downloads, driven through the real
// dispatcher on a small fixture: exact CSV bytes, the paging modes and their
// edge cases, and the rights of a list of all users' entries. The page
// browser's markup is checked against the writer directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "common/password_hash.h"
#include "service/db/paging.h"
#include "service/db/project.h"
#include "service/db/spending.h"
#include "service/web/data/entry_list_data.h"
#include "web_test_support.h"

namespace {

// Projects 10 'Alpha "A"' > 11 'Beta, b', and 12 'Closed' whose own rights
// stop inheritance; three expense fields (text, number, list with the
// category path Travel \ Train); a comma as decimal separator, dates as
// dd.MM.yyyy and a currency symbol that needs quoting.
const char* const kFixture = R"SQL(
DELETE FROM configs WHERE name IN ('CurSym', 'NumberFmt', 'DateFmt');
INSERT INTO configs(name, value) VALUES('CurSym', 'E,"x'), ('NumberFmt', '1'), ('DateFmt', '4');
INSERT INTO projects(id, name, super, manager) VALUES(10, 'Alpha "A"', 1, 1), (11, 'Beta, b', 10, 1);
INSERT INTO projects(id, name, super, manager, permoverride) VALUES(12, 'Closed', 1, 1, 1);
INSERT INTO logfields(id, name, datatype, spendingtype) VALUES(20, 'Note', 0, 2), (21, 'Km', 1, 2), (22, 'Kind', 2, 2);
ALTER TABLE spendings ADD COLUMN custom20 TEXT;
ALTER TABLE spendings ADD COLUMN custom21 NUMERIC;
ALTER TABLE spendings ADD COLUMN custom22 NUMERIC;
ALTER TABLE useruse ADD COLUMN custom20 TEXT;
ALTER TABLE useruse ADD COLUMN custom21 NUMERIC;
ALTER TABLE useruse ADD COLUMN custom22 NUMERIC;
INSERT INTO categories(id, field, supercat, name) VALUES(30, 22, 0, ''), (31, 22, 30, 'Travel'), (32, 22, 31, 'Train');
INSERT INTO spendings(id, project, date, amount, user, spendingtype, custom20, custom21, custom22)
  VALUES(100, 11, 40513, 12.5, 1, 2, 'a,b "q"', 1.5, 32),
        (101, 10, 40514, 3, 2, 2, NULL, NULL, 0),
        (102, 12, 40515, 7, 1, 2, 'hidden', 0, 0);
)SQL";

// A download is sent from a private file that is already gone from its folder.
std::string DownloadBody(const Answer& answer) {
  const auto& file = answer.reply.File();
  if (!file) return answer.body;
  std::string bytes(file->size, '\0');
  EXPECT_EQ(::pread(file->fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class EntryListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
    ASSERT_EQ(admin.Post("act=init&sample=0").status, 303);
    env.Sql(kFixture);
  }

  WebEnvironment env;
  Browser admin{env};
};

TEST_F(EntryListTest, CsvDownloadHasTheExactBytes) {
  const Answer answer = admin.Get("/?page=cost_entry&au=1&sortkey=date&sortdir=asc&format=csv&pagesize=1&startfrom=2");
  EXPECT_EQ(answer.reply.GetHeader("Content-Type"), "text/csv");
  EXPECT_EQ(answer.reply.GetHeader("Content-Disposition"), "attachment; filename=expenses.csv");
  EXPECT_EQ(answer.reply.GetHeader("Cache-Control"), "maxage=1");
  EXPECT_EQ(DownloadBody(answer),
            "Date,Project,\"Note\",\"Km\",\"Kind\",User,\"Amount [E,\"\"x]\"\r\n"
            "01.12.2010,\"Alpha \"\"A\"\" \\ Beta, b\",\"a,b \"\"q\"\"\",\"1,50\",\"Travel \\ Train\",\"Administrator\",\"12,50\"\r\n"
            "02.12.2010,\"Alpha \"\"A\"\"\",\"\",\"0,00\",\"- unknown -\",\"User 1\",\"3,00\"\r\n"
            "03.12.2010,\"Closed\",\"hidden\",\"0,00\",\"- unknown -\",\"Administrator\",\"7,00\"\r\n");
  EXPECT_EQ(answer.body.find("<!--"), std::string::npos) << "no timing comment after a download";
  // Sent from a private file that left the data folder at once.
  EXPECT_TRUE(answer.reply.File());
  for (const auto& entry : std::filesystem::directory_iterator(env.dir.path() + "data"))
    EXPECT_EQ(entry.path().filename().string().rfind("download-", 0), std::string::npos) << entry.path();
}

TEST_F(EntryListTest, OwnEntriesHaveNoUserColumnAndTimeEntriesCountHours) {
  env.Sql("INSERT INTO spendings(id, project, date, amount, user, spendingtype) VALUES(200, 10, 40513, 1.25, 1, 1)");
  const Answer answer = admin.Get("/?page=time_entry_list&au=0&format=csv");
  EXPECT_EQ(answer.reply.GetHeader("Content-Disposition"), "attachment; filename=time_entries.csv");
  EXPECT_EQ(DownloadBody(answer), "Date,Project,Duration [h]\r\n01.12.2010,\"Alpha \"\"A\"\"\",\"1,25\"\r\n");
}

// A sheet holds 65,534 entries below its header; one more is no broken file
// and no failure: the page the download was asked from comes back, as it
// shows without the download, with a message that names what holds the
// list, while the CSV takes them all.
TEST_F(EntryListTest, ListsTooLongForAnExcelFileSayWhatHoldsThemOnTheirPage) {
  env.Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65535) "
          "INSERT INTO spendings(project, date, amount, user, spendingtype) SELECT 10, 20000 + i, 1, 1, 2 FROM n");
  const std::string csvHolds = "The list is too long for an Excel file. The CSV download holds all of it.";
  const struct {
    const char* address;
    std::string message;
    const char* pageMark;  // what only that page holds
  } cases[] = {
      {"/?page=cost_entry&au=1&format=xls", csvHolds, "id=\"download-csv\""},
      {"/?page=stats&format=xls&gran=5&sptype=2&cf=0", csvHolds, "id=\"s-csv\""},  // a row a day
      {"/?page=rproject&prj=10&expdt=1&format=xls", "The report is too long for an Excel file. The page shows all of it.",
       "id=\"r-download\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const Answer xls = admin.Get(c.address);
    EXPECT_EQ(xls.status, 200);
    EXPECT_EQ(xls.reply.GetHeader("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(xls.reply.File());
    EXPECT_NE(xls.body.find("<div class='msgbox_ERR'>" + c.message + "</div>"), std::string::npos) << xls.body.substr(0, 2000);
    EXPECT_NE(xls.body.find(c.pageMark), std::string::npos) << xls.body.substr(0, 2000);
    EXPECT_EQ(xls.body.find("error-panel"), std::string::npos);
    EXPECT_EQ(xls.body.find("code: 306"), std::string::npos);
  }
  // The list shows its first page, not every entry the download held.
  const Answer list = admin.Get("/?page=cost_entry&au=1&format=xls&pagesize=15");
  EXPECT_EQ(Count(list.body, "DataObj("), 15u);
  const std::string csv = DownloadBody(admin.Get("/?page=cost_entry&au=1&format=csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 + 65535);  // the head, the fixture, the many
}

// The page's paging values after the list query, for each paging mode.
TEST_F(EntryListTest, PagingModesAndTheirEdges) {
  for (int i = 0; i < 40; ++i)
    env.Sql("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(10, " + std::to_string(41000 + i) +
            ", 1, 1, 1)");
  struct Case {
    std::string query;
    std::string startfrom;  // the start row the page shows
    int rows;
  } cases[] = {
      {"", "0", 15},
      {"startfrom=37", "30", 10},           // rounded down to its page; the last page has 10
      {"startfrom=900", "30", 10},          // past the end: the last page
      {"startfrom=-1", "30", 10},           // asked for the last page
      {"startfrom=-7", "0", 15},            // a negative start is the first page
      {"pagesize=-1&startfrom=20", "0", 40},
      {"pagesize=-1&startfrom=-1", "0", 40},
      {"pagesize=25&startfrom=30", "25", 15},
      {"pagesize=abc", "0", 15},            // not a number: the default size
      {"sortkey=nonsense", "0", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = admin.Get("/?page=time_entry_list&" + c.query);
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("var startfrom = " + c.startfrom + ";"), std::string::npos);
    EXPECT_NE(answer.body.find("name='startfrom' value='" + c.startfrom + "'"), std::string::npos);
    size_t rows = 0;
    for (size_t at = answer.body.find("DataObj("); at != std::string::npos; at = answer.body.find("DataObj(", at + 1)) ++rows;
    EXPECT_EQ(rows, static_cast<size_t>(c.rows));
    EXPECT_EQ(answer.body.find("msgbox_ERR"), std::string::npos);
  }
  const Answer unknownKey = admin.Get("/?page=time_entry_list&sortkey=ASC");
  EXPECT_NE(unknownKey.body.find("var sortkey = \"date\";"), std::string::npos);
  EXPECT_NE(unknownKey.body.find("var sortdir = YAHOO.widget.DataTable.CLASS_DESC;"), std::string::npos);
}

TEST_F(EntryListTest, PageSizeZeroIsRefusedUnlessDownloading) {
  for (const char* size : {"0", "-5"}) {
    const Answer page = admin.Get(std::string("/?page=time_entry_list&pagesize=") + size);
    EXPECT_NE(page.body.find("An error occured, code: 306"), std::string::npos) << size;
    // The error log says why.
    EXPECT_TRUE(env.Logged(std::string("Exception of type EQuillbook with message: The page size ") + size +
                               " is none: -1 shows every row, and a page holds 1 row or more",
                           LOG_ERROR))
        << size;
  }
  const Answer download = admin.Get("/?page=cost_entry&pagesize=0&format=csv");
  EXPECT_EQ(download.reply.GetHeader("Content-Type"), "text/csv");
}

// A list of all users' entries leaves out the projects where the viewer
// lacks the right to read others' entries, and needs that right on its scope.
TEST_F(EntryListTest, AllUsersListShowsOnlyProjectsWithTheRight) {
  env.Sql("UPDATE users SET pwd = '" + HashPassword("pw1") + "' WHERE id = 2");
  env.Sql("UPDATE projectaccess SET rights = 1029 WHERE id = 1");  // read, book, read entries; with sub-projects
  Browser user1(env);
  ASSERT_EQ(user1.Login("user1", "pw1").status, 303);
  const std::string csv = DownloadBody(user1.Get("/?page=cost_entry&au=1&format=csv"));
  EXPECT_NE(csv.find("Beta, b"), std::string::npos);
  // Without the right to list users the user column stays empty.
  EXPECT_NE(csv.find(",\"\",\"3,00\"\r\n"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("Closed"), std::string::npos) << csv;

  env.Sql("UPDATE projectaccess SET rights = 5 WHERE id = 1");
  const Answer refused = user1.Get("/?page=cost_entry&au=1");
  EXPECT_NE(refused.body.find("Access denied."), std::string::npos);
  const Answer own = user1.Get("/?page=cost_entry");
  EXPECT_NE(own.body.find("DataObj(101,"), std::string::npos);
  EXPECT_EQ(own.body.find("DataObj(100,"), std::string::npos);
}

TEST_F(EntryListTest, FiltersByTextCategoryProjectAndPeriod) {
  struct Case {
    std::string query;
    std::vector<int> ids;
  } cases[] = {
      {"f20=b%20%22q", {100}},
      {"f22=31", {100}},           // a parent category keeps its sub-categories
      {"f21=5", {100, 101, 102}},  // a number field never filters
      {"prj=10", {100, 101}},
      {"range=1&sd=2010-12-2&ed=2010-12-3", {101, 102}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer answer = admin.Get("/?page=cost_entry&au=1&sortkey=date&sortdir=asc&" + c.query);
    std::vector<int> ids;
    for (size_t at = answer.body.find("DataObj("); at != std::string::npos; at = answer.body.find("DataObj(", at + 1))
      ids.push_back(std::stoi(answer.body.substr(at + 8)));
    EXPECT_EQ(ids, c.ids);
  }
}

struct BrowserCase {
  int size, start, total;
  std::string html;
};

TEST(PageBrowserTest, WindowAndControls) {
  const std::string select =
      "<select class=\"PageSizeSelect\"><option>15</option><option>25</option><option>50</option>"
      "<option>100</option><option>all</option></select></div>";
  auto page = [](long long start, int number, bool active) {
    return std::string("<a class=\"") + (active ? "pagebrowseactive" : "pagebrowselink") +
           "\" href=\"#\" onclick=\"pagebrowse(" + std::to_string(start) + "); return false;\">" +
           std::to_string(number) + "</a> ";
  };
  auto link = [](long long start, const std::string& label) {
    return "<a class=\"pagebrowselink\" href=\"#\" onclick=\"pagebrowse(" + std::to_string(start) + ")\">" + label +
           "</a> ";
  };
  auto inactive = [](const std::string& label) { return "<span class=\"pagebrowseinact\">" + label + "</span> "; };
  const std::string first = "|&lt;&lt;", previous = "|&lt;", next = "&gt;|", last = "&gt;&gt;|";

  std::string pages1to7;
  for (int i = 0; i < 7; ++i) pages1to7 += page(i * 15, i + 1, i == 0);
  std::string pages7to19;
  for (int i = 6; i <= 18; ++i) pages7to19 += page(i * 15, i + 1, i == 10);
  std::string pages3to7;
  for (int i = 2; i <= 6; ++i) pages3to7 += page(i * 15, i + 1, i == 6);

  const BrowserCase cases[] = {
      {15, 0, 0, inactive(first) + inactive(previous) + inactive(next) + inactive(last)},
      {15, 0, 100, inactive(first) + inactive(previous) + pages1to7 + link(15, next) + link(-1, last)},
      {15, 150, 400, link(0, first) + link(135, previous) + "... " + pages7to19 + "... " + link(165, next) + link(-1, last)},
      {15, 90, 100, link(0, first) + link(75, previous) + "... " + pages3to7 + inactive(next) + inactive(last)},
      {-1, 0, 40, inactive(first) + inactive(previous) + page(0, 1, true) + inactive(next) + inactive(last)},
      // A size the query never hands out is the default, not a division by zero.
      {0, 0, 100, inactive(first) + inactive(previous) + pages1to7 + link(15, next) + link(-1, last)},
  };
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.start) + "/" + std::to_string(c.total));
    PagingData paging;
    paging.pageSize = c.size;
    paging.start = c.start;
    paging.total = c.total;
    EXPECT_EQ(WritePageBrowserHtml(paging).str(), "<div class=\"pagebrowse\">" + c.html + select);
  }
}

TEST(SpendingFilterJsTest, WritesTheListsStateInItsFixedLayout) {
  SpendingData list;
  list.allUsers = true;
  list.userName = "a\"b";
  list.projectFilter = 7;
  Project project;
  project.name = "P </script>";
  list.project = &project;
  list.kind = 1;
  list.from = 40513;  // 2010-12-01
  list.sortKey = "amount";
  list.sortDir = 1;
  LogFieldData none, text, category;
  text.datatype = FieldType::Text;
  text.text = "x\"y";
  category.datatype = FieldType::List;
  category.id = 12;
  list.customFilters = {text, none, category};
  EXPECT_EQ(WriteSpendingFilterJs(list).str(),
            "var au=1;var userid=-1;var username=\"a\\\"b\";var projectfilter=7;"
            "projectfiltername=\"P \\x3C\\/script\\>\";var timerange = 1;\r\n"
            "var start_date = \"2010-12-1\";\r\nvar end_date = \"1899-12-30\";\r\n"
            "var searchobj = [\r\n\"x\\\"y\",null,12];\r\n"
            "var sortkey = \"amount\";var sortdir = YAHOO.widget.DataTable.CLASS_ASC;\r\n");
}

}  // namespace
