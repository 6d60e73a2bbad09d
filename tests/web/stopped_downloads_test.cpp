// Downloads and exports that the stop of the service finds busy outside the
// database (writing rows, saving a workbook, copying the database) give up:
// the request is turned away with the server's 503 instead of being cut off
// in the middle of its reply, and the log says once, as the stop's own
// work, that the stop interrupted it.
#include <gtest/gtest.h>

#include "service/db/pool.h"
#include "web_test_support.h"

namespace {

// One time and one cost entry on project 10; the queries are far too short
// for the stop's interruption of statements to end them.
const char* const kFixture = R"SQL(
INSERT INTO projects(id, name, super, manager) VALUES(10, 'P', 1, 1);
INSERT INTO spendings(id, project, date, amount, user, spendingtype) VALUES(1, 10, 40513, 7.5, 1, 1), (2, 10, 40514, 3, 1, 2);
)SQL";

int LinesWith(const std::vector<LogLine>& lines, const std::string& part, int maxLevel = LOG_WARNING) {
  int count = 0;
  for (const LogLine& line : lines)
    if (line.level <= maxLevel && line.text.find(part) != std::string::npos) ++count;
  return count;
}

TEST(StoppedDownloadsTest, ADownloadTheStopFindsWritingGivesUpAndIsTurnedAway) {
  const char* const targets[] = {
      "/?page=cost_entry&au=1&format=csv",
      "/?page=cost_entry&au=1&format=xls",
      "/?page=stats&format=csv&gran=5&sptype=1&cf=0",
      "/?page=stats&format=xls&gran=5&sptype=1&cf=0",
      "/?page=rproject&prj=10&expdt=1&format=xls",
      "/?page=system&do=backup",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    WebEnvironment env;
    Browser admin{env};
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
    ASSERT_EQ(admin.Post("act=init&sample=0").status, 303);
    env.Sql(kFixture);
    env.throughRequestEntry = true;
    env.module->pool->Interrupt();

    Answer answer = admin.Get(target);
    EXPECT_TRUE(answer.reply.TurnedAway());
    EXPECT_EQ(answer.reply.GetHeader("Content-Disposition"), "") << "the download was made whole";
    EXPECT_EQ(answer.reply.File(), nullptr);
    answer.reply.TellSent(true);
    const std::vector<LogLine> logs = env.Logs();
    EXPECT_EQ(LinesWith(logs, "Request interrupted by the stop of the service: / page="), 1);
    EXPECT_EQ(LinesWith(logs, "Request interrupted", LOG_ERROR), 0) << "the stop's own work";
    EXPECT_EQ(LinesWith(logs, "Exception"), 0);
    EXPECT_EQ(LinesWith(logs, "DBError"), 0);
  }
}

}  // namespace
