// The project report page and its workbook's absence without a project, on
// a small fixture: rows per sub-project with the chosen project's own time
// first, rounding, the expense total or the itemised expenses, and the
// page's filter values.
#include <gtest/gtest.h>

#include "common/password_hash.h"
#include "web_test_support.h"

namespace {

// Project 10 "P" with sub-project 11 "Sub"; one hour costs 10; the expense
// field 20 is a text, so it describes the itemised expenses.
const char* const kFixture = R"SQL(
DELETE FROM configs WHERE name IN ('CurSym', 'TimeCostF');
INSERT INTO configs(name, value) VALUES('CurSym', 'EUR'), ('TimeCostF', '10');
INSERT INTO projects(id, name, super, manager) VALUES(10, 'P', 1, 1), (11, 'Sub', 10, 1);
INSERT INTO projects(id, name, super, manager, permoverride) VALUES(12, 'Secret', 1, 1, 1);
INSERT INTO logfields(id, name, datatype, spendingtype) VALUES(20, 'What', 0, 2);
ALTER TABLE spendings ADD COLUMN custom20 TEXT;
ALTER TABLE useruse ADD COLUMN custom20 TEXT;
INSERT INTO spendings(id, project, date, amount, user, spendingtype) VALUES(1, 10, 40513, 7.6, 1, 1), (2, 11, 40514, 2, 2, 1);
INSERT INTO spendings(id, project, date, amount, user, spendingtype, custom20)
  VALUES(3, 11, 40515, 5, 2, 2, 'Train <fast>'), (4, 10, 40512, 1.25, 1, 2, NULL);
INSERT INTO spendings(id, project, date, amount, user, spendingtype) VALUES(5, 12, 40513, 3, 1, 1);
)SQL";

class ProjectReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
    ASSERT_EQ(admin.Post("act=init&sample=0").status, 303);
    env.Sql(kFixture);
  }

  // The report table of a page.
  std::string Table(const std::string& query) {
    const std::string body = admin.Get("/?page=rproject&" + query).body;
    const size_t start = body.find("<table id=\"rptab\">");
    if (start == std::string::npos) return {};
    return body.substr(start, body.find("</table>\r\n", start) + 10 - start);
  }

  WebEnvironment env;
  Browser admin{env};
};

TEST_F(ProjectReportTest, RowsPerSubProjectWithTheProjectsOwnTimeFirst) {
  EXPECT_EQ(Table("prj=10"),
            "<table id=\"rptab\">\r\n<tr><td colspan=\"3\" id=\"rptitle\">P\r\n"
            "<tr><td colspan=\"3\" class=\"spacing\">\r\n"
            "<tr><td><td>Time spent [h]<td>Cost of time spent [EUR]"
            "<tr><td><td class=\"r\">8<td class=\"r\">76.00"
            "<tr><td>Sub<td class=\"r\">2<td class=\"r\">20.00"
            "<tr class=\"sm\"><td><td colspan=\"2\" class=\"line\">"
            "<tr class=\"total\"><td>Total time spent<td class=\"r\">10<td class=\"r\">96.00"
            "<tr><td>Expenses<td class=\"r\"><td class=\"r\">6.25"
            "<tr class=\"sm\"><td><td><td class=\"line\"><tr class=\"total\"><td>Total<td class=\"r\"><td class=\"r\">102.25"
            "</table>\r\n");
}

TEST_F(ProjectReportTest, ExpensesEntryByEntryAndTimeOnlyOnTheProjectItself) {
  const std::string table = Table("prj=11&expdt=1");
  // All time lies on the chosen project: no project rows, no separator.
  EXPECT_EQ(table.find("<td colspan=\"2\" class=\"line\">"), std::string::npos);
  EXPECT_NE(table.find("<tr class=\"total\"><td>Total time spent<td class=\"r\">2<td class=\"r\">20.00"), std::string::npos);
  EXPECT_NE(table.find("<tr><td colspan=\"2\">Train &lt;fast&gt;<td class=\"r\">5.00"
                       "<tr class=\"sm\"><td><td><td class=\"line\">"
                       "<tr class=\"total\"><td>Total expenses<td class=\"r\"><td class=\"r\">5.00"),
            std::string::npos)
      << table;
  EXPECT_EQ(table.find(">Expenses<"), std::string::npos);

  // Itemised over all projects: every expense in date order, one without a description.
  const std::string all = Table("prj=-1&expdt=1");
  EXPECT_NE(all.find("id=\"rptitle\">All projects\r\n"), std::string::npos);
  EXPECT_NE(all.find("<tr><td colspan=\"2\"><td class=\"r\">1.25<tr><td colspan=\"2\">Train &lt;fast&gt;<td class=\"r\">5.00"),
            std::string::npos)
      << all;
}

TEST_F(ProjectReportTest, FilterValuesAndNoProject) {
  const Answer none = admin.Get("/?page=rproject");
  EXPECT_EQ(Table(""), "");
  EXPECT_NE(none.body.find("var prjid=-2;var timerange = 2;\r\nvar start_date = \"1899-12-30\";\r\n"
                           "var end_date = \"2100-1-1\";\r\nvar verified = 0;\r\nvar expdt = 0;\r\n"),
            std::string::npos);
  const Answer dated = admin.Get("/?page=rproject&prj=10&range=1&sd=2010-12-2&ed=2010-12-2&vr=1&expdt=1");
  EXPECT_NE(dated.body.find("var prjid=10;var timerange = 1;\r\nvar start_date = \"2010-12-2\";\r\n"
                            "var end_date = \"2010-12-2\";\r\nvar verified = 1;\r\nvar expdt = 1;\r\n"),
            std::string::npos);
  // Only accepted weeks count, and none is accepted.
  EXPECT_NE(Table("prj=10&vr=1").find("Total time spent<td class=\"r\">0<td class=\"r\">0.00"), std::string::npos);
  const Answer badDate = admin.Get("/?page=rproject&prj=10&range=1&sd=2010-2-30");
  EXPECT_NE(badDate.body.find("An error occured, code: 306"), std::string::npos);
  const Answer unknown = admin.Get("/?page=rproject&prj=999");
  EXPECT_NE(unknown.body.find("The specified item does not exist."), std::string::npos);
}

// A viewer sees neither the figures nor the name of a project he may not see.
TEST_F(ProjectReportTest, HiddenProjectsStayNamelessAndTheirTimeIsLeftOut) {
  env.Sql("UPDATE users SET pwd = '" + HashPassword("pw1") + "' WHERE id = 2");
  env.Sql("UPDATE projectaccess SET rights = 517 WHERE id = 1");  // read, book, see figures; with sub-projects
  Browser user1(env);
  ASSERT_EQ(user1.Login("user1", "pw1").status, 303);
  const Answer hidden = user1.Get("/?page=rproject&prj=12");
  EXPECT_NE(hidden.body.find("id=\"rptitle\">\r\n"), std::string::npos);
  EXPECT_EQ(hidden.body.find("Secret"), std::string::npos);
  EXPECT_NE(hidden.body.find("Data is left out because of lack of permission"), std::string::npos);
  const Answer all = user1.Get("/?page=rproject&prj=-1");
  EXPECT_NE(all.body.find("<tr><td>P<td class=\"r\">10<td class=\"r\">96.00"), std::string::npos) << all.body;
  EXPECT_EQ(all.body.find("Secret"), std::string::npos);
  EXPECT_NE(all.body.find("Data is left out because of lack of permission"), std::string::npos);
}

}  // namespace
