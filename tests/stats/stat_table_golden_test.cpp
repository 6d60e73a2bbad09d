// The statistics table exactly as the page and the download write it, on a
// fixture with nested project levels, the root's own entries, months and
// weeks with gaps, split columns and totals: the rendering may be rewritten
// for speed, never its bytes.
#include <gtest/gtest.h>

#include "service/stats/stat_table.h"
#include "tests/stats/stats_fixture.h"

namespace {

// Adds a third project level, April entries and amounts with fractions to the base fixture, then
// compares whole renderings byte for byte. Each case starts as a request, is filled by Query and
// is then rendered twice from the same data, as HTML and as text. The expected strings depend on
// every entry, name and date set up here and in StatsFixture, so a change to either moves rows,
// columns or totals. Amounts are summed unrounded and rounded only when written, which is why a
// column of printed numbers need not add up to its printed total.
class StatTableGoldenTest : public StatsFixture {
 protected:
  void SetUp() override {
    // Must come first: it creates the projects, users and categories whose ids the lines below
    // use.
    StatsFixture::SetUp();
    a2 = AddProject("A2 & co", a);
    // Lies on the third level. With two project levels its entries are counted in the rows of A1;
    // with three it gets a heading of its own.
    a11 = AddProject("A1.1", a1);
    // As cost 7.25 h x 10 x factor 1 = 72.5, printed as 73; as hours it is printed as 7.
    AddEntry(ann, a11, kApr2, 7.25, 1, y);
    // As cost 2.5 h x 10 x factor 1.5 = 37.5, printed as 38; as hours it is printed as 3.
    AddEntry(carol, a2, kApr2, 2.5, 1, x);
    // An expense (type 2), so the factor 1.5 of category x is not applied: the tables show 1,
    // where 1.5 would be printed as 2. It is missing from the table of hours.
    AddEntry(carol, a11, kJan5, 1, 2, x);
    // Printed as 12, but its fraction still counts in the sums. In the cost tables B adds up to
    // 22.5 + 12.49 + 50 = 84.99, printed as 85, and the grand total is 305.99, printed as 306.
    AddEntry(ann, b, kJan6, 12.49, 2, y);
    Exec("UPDATE configs SET value='4' WHERE name='DateFmt'");  // dd.MM.yyyy
    ActAs(1);
  }
  // Friday 2 April 2010: 88 days after kJan4, in the week from 28 March to 3 April. The distance
  // from the January entries is what produces the runs of empty months and weeks.
  static constexpr double kApr2 = 40270;
  std::int64_t a2 = 0, a11 = 0;
};

TEST_F(StatTableGoldenTest, PageAndDownloadBytes) {
  // Ann's column prints 10, 30, 30, 73, 12 and 23, which add up to 178, yet its total is 177: the
  // exact sum is 177.49. Under A1 the months 2010-02 and 2010-03 are filled in because January and
  // April both have entries there. A itself ends in January and gets no such rows.
  StatData costs = Request(3, {0, 0, -3}, StatCode::User);
  // Counts time and expenses together, with the time turned into money.
  costs.spendingType = -1;
  // Splitting by project gives one column per top-level project, with everything below A added to
  // A. The root's own hour has a column under the root's name, "Projects", between A and B.
  // Entries without a category stand under "- unknown -", ahead of x and y. Weeks without entries
  // are filled in only between the first and last week of one user and category.
  StatData byCategory = Request(4, {-2, field, -3}, StatCode::Project);
  byCategory.spendingType = -1;
  // Makes no difference to the sums here: the first case does not set it and reaches the same
  // total of 306, because spendingType -1 already counts time as money.
  byCategory.timeAsCost = true;
  // Keeps spendingType 1 from Request, so both expenses in B and the one in A1.1 are left out.
  // Parent rows hold only their own entries: A shows 6 hours, without the 3 of A1 or the 7 of
  // A1.1. Column x is 2 + 2.5 + 1.5 = 6, although its rows print 2, 3, 2 and 2 would be the
  // rounded last one. Entries without a category go to the column "Undefined".
  StatData hours = Request(3, {0, 0, 0, -3}, field);
  struct Case {
    const char* what;
    StatData data;
    const char* html;
    const char* text;
  } cases[] = {
      {"project levels x month, split by user, time and expenses as cost", costs,
       "<table class=\"stattable\"><tr class=\"hdr\">\r\n<td class=\"l hdr\"><td class=\"l ph hdr\">Ann<td class=\"l ph hdr\">Carol &quot;C&quot;, Jr<td class=\"hdr\">Total [EUR]</td></tr>"
      "<tr><td class=\"l i2\">2010-01<td>10<td><td class=\"tot\">10"
      "<tr><td class=\"l i0 grp\" colspan=\"4\">A"
      "<tr><td class=\"l i2\">2010-01<td>30<td>40<td class=\"tot\">70"
      "<tr><td class=\"l i1 grp\" colspan=\"4\">A1"
      "<tr><td class=\"l i2\">2010-01<td>30<td>1<td class=\"tot\">31"
      "<tr><td class=\"l i2\">2010-02<td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">2010-03<td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">2010-04<td>73<td><td class=\"tot\">73"
      "<tr><td class=\"l i1 grp\" colspan=\"4\">A2 &amp; co"
      "<tr><td class=\"l i2\">2010-04<td><td>38<td class=\"tot\">38"
      "<tr><td class=\"l i0 grp\" colspan=\"4\">B &lt;b&gt;"
      "<tr><td class=\"l i2\">2010-01<td>12<td>50<td class=\"tot\">62"
      "<tr><td class=\"l i2\">2010-02<td>23<td><td class=\"tot\">23"
      "<tr><td colspan=\"4\">"
      "<tr><td class=\"l grp\">Total<td>177<td>129<td class=\"tot\">306</table>\r\n",
       ",\"Ann\",\"Carol \"\"C\"\", Jr\",\"Total [EUR]\"\r\n"
      "\"2010-01\",10,0,10\r\n"
      "\"A\"\r\n"
      "\"2010-01\",30,40,70\r\n"
      "\"A1\"\r\n"
      "\"2010-01\",30,1,31\r\n"
      "\"2010-02\",0,0,0\r\n"
      "\"2010-03\",0,0,0\r\n"
      "\"2010-04\",73,0,73\r\n"
      "\"A2 & co\"\r\n"
      "\"2010-04\",0,38,38\r\n"
      "\"B <b>\"\r\n"
      "\"2010-01\",12,50,62\r\n"
      "\"2010-02\",23,0,23\r\n"
      "\r\n"
      "Total,177,129,306"},
      {"user x category x week, split by project, time as cost", byCategory,
       "<table class=\"stattable\"><tr class=\"hdr\">\r\n<td class=\"l hdr\"><td class=\"l ph hdr\">A<td class=\"l ph hdr\">Projects<td class=\"l ph hdr\">B &lt;b&gt;<td class=\"hdr\">Total [EUR]</td></tr>"
      "<tr><td class=\"l i0 grp\" colspan=\"5\">Ann"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">- unknown -"
      "<tr><td class=\"l i2\">03.01.2010 to 09.01.2010<td><td>10<td><td class=\"tot\">10"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">x"
      "<tr><td class=\"l i2\">03.01.2010 to 09.01.2010<td>30<td><td><td class=\"tot\">30"
      "<tr><td class=\"l i2\">10.01.2010 to 16.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">17.01.2010 to 23.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">24.01.2010 to 30.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">31.01.2010 to 06.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">07.02.2010 to 13.02.2010<td><td><td>23<td class=\"tot\">23"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">y"
      "<tr><td class=\"l i2\">03.01.2010 to 09.01.2010<td>30<td><td>12<td class=\"tot\">42"
      "<tr><td class=\"l i2\">10.01.2010 to 16.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">17.01.2010 to 23.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">24.01.2010 to 30.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">31.01.2010 to 06.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">07.02.2010 to 13.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">14.02.2010 to 20.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">21.02.2010 to 27.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">28.02.2010 to 06.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">07.03.2010 to 13.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">14.03.2010 to 20.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">21.03.2010 to 27.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">28.03.2010 to 03.04.2010<td>73<td><td><td class=\"tot\">73"
      "<tr><td class=\"l i0 grp\" colspan=\"5\">Carol &quot;C&quot;, Jr"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">- unknown -"
      "<tr><td class=\"l i2\">03.01.2010 to 09.01.2010<td><td><td>50<td class=\"tot\">50"
      "<tr><td class=\"l i2\">10.01.2010 to 16.01.2010<td>40<td><td><td class=\"tot\">40"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">x"
      "<tr><td class=\"l i2\">03.01.2010 to 09.01.2010<td>1<td><td><td class=\"tot\">1"
      "<tr><td class=\"l i2\">10.01.2010 to 16.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">17.01.2010 to 23.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">24.01.2010 to 30.01.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">31.01.2010 to 06.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">07.02.2010 to 13.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">14.02.2010 to 20.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">21.02.2010 to 27.02.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">28.02.2010 to 06.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">07.03.2010 to 13.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">14.03.2010 to 20.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">21.03.2010 to 27.03.2010<td><td><td><td class=\"tot\">0"
      "<tr><td class=\"l i2\">28.03.2010 to 03.04.2010<td>38<td><td><td class=\"tot\">38"
      "<tr><td colspan=\"5\">"
      "<tr><td class=\"l grp\">Total<td>211<td>10<td>85<td class=\"tot\">306</table>\r\n",
       ",\"A\",\"Projects\",\"B <b>\",\"Total [EUR]\"\r\n"
      "\"Ann\"\r\n"
      "\"- unknown -\"\r\n"
      "\"03.01.2010 to 09.01.2010\",0,10,0,10\r\n"
      "\"x\"\r\n"
      "\"03.01.2010 to 09.01.2010\",30,0,0,30\r\n"
      "\"10.01.2010 to 16.01.2010\",0,0,0,0\r\n"
      "\"17.01.2010 to 23.01.2010\",0,0,0,0\r\n"
      "\"24.01.2010 to 30.01.2010\",0,0,0,0\r\n"
      "\"31.01.2010 to 06.02.2010\",0,0,0,0\r\n"
      "\"07.02.2010 to 13.02.2010\",0,0,23,23\r\n"
      "\"y\"\r\n"
      "\"03.01.2010 to 09.01.2010\",30,0,12,42\r\n"
      "\"10.01.2010 to 16.01.2010\",0,0,0,0\r\n"
      "\"17.01.2010 to 23.01.2010\",0,0,0,0\r\n"
      "\"24.01.2010 to 30.01.2010\",0,0,0,0\r\n"
      "\"31.01.2010 to 06.02.2010\",0,0,0,0\r\n"
      "\"07.02.2010 to 13.02.2010\",0,0,0,0\r\n"
      "\"14.02.2010 to 20.02.2010\",0,0,0,0\r\n"
      "\"21.02.2010 to 27.02.2010\",0,0,0,0\r\n"
      "\"28.02.2010 to 06.03.2010\",0,0,0,0\r\n"
      "\"07.03.2010 to 13.03.2010\",0,0,0,0\r\n"
      "\"14.03.2010 to 20.03.2010\",0,0,0,0\r\n"
      "\"21.03.2010 to 27.03.2010\",0,0,0,0\r\n"
      "\"28.03.2010 to 03.04.2010\",73,0,0,73\r\n"
      "\"Carol \"\"C\"\", Jr\"\r\n"
      "\"- unknown -\"\r\n"
      "\"03.01.2010 to 09.01.2010\",0,0,50,50\r\n"
      "\"10.01.2010 to 16.01.2010\",40,0,0,40\r\n"
      "\"x\"\r\n"
      "\"03.01.2010 to 09.01.2010\",1,0,0,1\r\n"
      "\"10.01.2010 to 16.01.2010\",0,0,0,0\r\n"
      "\"17.01.2010 to 23.01.2010\",0,0,0,0\r\n"
      "\"24.01.2010 to 30.01.2010\",0,0,0,0\r\n"
      "\"31.01.2010 to 06.02.2010\",0,0,0,0\r\n"
      "\"07.02.2010 to 13.02.2010\",0,0,0,0\r\n"
      "\"14.02.2010 to 20.02.2010\",0,0,0,0\r\n"
      "\"21.02.2010 to 27.02.2010\",0,0,0,0\r\n"
      "\"28.02.2010 to 06.03.2010\",0,0,0,0\r\n"
      "\"07.03.2010 to 13.03.2010\",0,0,0,0\r\n"
      "\"14.03.2010 to 20.03.2010\",0,0,0,0\r\n"
      "\"21.03.2010 to 27.03.2010\",0,0,0,0\r\n"
      "\"28.03.2010 to 03.04.2010\",38,0,0,38\r\n"
      "\r\n"
      "Total,211,10,85,306"},
      {"three project levels x month, hours split by category", hours,
       "<table class=\"stattable\"><tr class=\"hdr\">\r\n<td class=\"l hdr\"><td class=\"l ph hdr\">x<td class=\"l ph hdr\">y<td class=\"l ph hdr\">Undefined<td class=\"hdr\">Total [h]</td></tr>"
      "<tr><td class=\"l i3\">2010-01<td><td><td>1<td class=\"tot\">1"
      "<tr><td class=\"l i0 grp\" colspan=\"5\">A"
      "<tr><td class=\"l i3\">2010-01<td>2<td><td>4<td class=\"tot\">6"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">A1"
      "<tr><td class=\"l i3\">2010-01<td><td>3<td><td class=\"tot\">3"
      "<tr><td class=\"l i2 grp\" colspan=\"5\">A1.1"
      "<tr><td class=\"l i3\">2010-04<td><td>7<td><td class=\"tot\">7"
      "<tr><td class=\"l i1 grp\" colspan=\"5\">A2 &amp; co"
      "<tr><td class=\"l i3\">2010-04<td>3<td><td><td class=\"tot\">3"
      "<tr><td class=\"l i0 grp\" colspan=\"5\">B &lt;b&gt;"
      "<tr><td class=\"l i3\">2010-02<td>2<td><td><td class=\"tot\">2"
      "<tr><td colspan=\"5\">"
      "<tr><td class=\"l grp\">Total<td>6<td>10<td>5<td class=\"tot\">21</table>\r\n",
       ",\"x\",\"y\",\"Undefined\",\"Total [h]\"\r\n"
      "\"2010-01\",0,0,1,1\r\n"
      "\"A\"\r\n"
      "\"2010-01\",2,0,4,6\r\n"
      "\"A1\"\r\n"
      "\"2010-01\",0,3,0,3\r\n"
      "\"A1.1\"\r\n"
      "\"2010-04\",0,7,0,7\r\n"
      "\"A2 & co\"\r\n"
      "\"2010-04\",3,0,0,3\r\n"
      "\"B <b>\"\r\n"
      "\"2010-02\",2,0,0,2\r\n"
      "\r\n"
      "Total,6,10,5,21"},
  };
  // Not const, because Query writes its results into the case's own StatData.
  for (Case& c : cases) {
    Query(c.data);
    // The HTML leaves split cells of 0 empty and writes 0 only in the total column, while the text
    // writes every 0. The text also ends without a line break after the total, and the HTML ends
    // with one.
    EXPECT_EQ(StatisticsTableHtml(*connection, Formats(), c.data).str(), c.html) << c.what;
    EXPECT_EQ(StatisticsText(*connection, Formats(), c.data), c.text) << c.what;
  }
}

}  // namespace
