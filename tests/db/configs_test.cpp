// The configs table and the defaults derived from the regional settings.
#include "db_test_support.h"
#include "service/db/setting_names.h"

// Both ways of writing a pattern, with letters (dd.MM.yyyy) and with strftime fields (%d.%m.%Y),
// lead to the same index. Padding makes no difference: M/d/yyyy and MM/dd/yyyy both give 1. Field
// order and separator do: d-M-yyyy is 3, M-d-yyyy is 5. Whatever matches no entry gives 0, such as
// a two-digit year, %F, an empty string or a lower-case mm for the month.
TEST(RegionalDefaults, ShortDateFormatIndex) {
  const struct {
    const char* format;
    int index;
  } cases[] = {
      {"M/d/yyyy", 1},   {"MM/dd/yyyy", 1}, {"dd/MM/yyyy", 2}, {"d-M-yyyy", 3},  {"dd.MM.yyyy", 4},
      {"M-d-yyyy", 5},   {"MM.dd.yyyy", 6}, {"yyyy/M/d", 7},   {"yyyy.MM.dd", 8}, {"yyyy-MM-dd", 0},
      {"%m/%d/%Y", 1},   {"%d/%m/%Y", 2},   {"%d.%m.%Y", 4},   {"%-d.%-m.%Y", 4},   {"%Y/%m/%d", 7},
      {"%Y-%m-%d", 0},   {"%m/%d/%y", 0},   {"%F", 0},         {"", 0},           {"dd.mm.yyyy", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DateFormatIndex(c.format), c.index) << c.format;
}

TEST(RegionalDefaults, GermanSystemGivesCommaEuroAndDayMonthYear) {
  TempDir dir;
  QuillbookDbConnection c;
  c.templatePath = RefDbPath();
  // Set before Open, so that the settings are in place when the new database gets its defaults.
  // The bytes are the euro sign in UTF-8.
  c.regional = RegionalSettings{",", "\xE2\x82\xAC", "%d.%m.%Y"};
  c.Open(dir.path() + "quillbook.db");
  ASSERT_TRUE(c.open);
  c.LoadConfigs();
  EXPECT_EQ(c.configs[Setting::NumberFmt.Text()], "1");
  // The index that DateFormatIndex gives for %d.%m.%Y.
  EXPECT_EQ(c.configs[Setting::DateFmt.Text()], "4");
  EXPECT_EQ(c.configs[Setting::CurSym.Text()], "\xE2\x82\xAC");
  EXPECT_EQ(c.configs[Setting::TimeCostF.Text()], "20");
  EXPECT_EQ(c.configs[Setting::EmailSendTime.Text()], "570");
  EXPECT_EQ(c.configs[Setting::EmailRemindText.Text()],
            "Dear %NAME%,\r\n\r\nPlease remember to fill in the timesheet of %DATE%.\r\n"
            "Click the link below to start.\r\n\r\n%LINK%\r\n");
}

// A key counts as stored even when its value is empty, so TimeCostF stays blank, while the deleted
// EmailPort gets its default back.
TEST_F(DbTest, DefaultsNeverOverwriteAStoredKey) {
  ASSERT_EQ(connection->Exec("UPDATE configs SET value='' WHERE name='TimeCostF'"), SQLITE_OK);
  ASSERT_EQ(connection->Exec("DELETE FROM configs WHERE name='EmailPort'"), SQLITE_OK);
  EXPECT_EQ(connection->WriteDefaultConfigs(), ResultCode::Ok);
  connection->LoadConfigs();
  EXPECT_EQ(connection->configs[Setting::TimeCostF.Text()], "");
  EXPECT_EQ(connection->configs[Setting::EmailPort.Text()], "587");
}

TEST_F(DbTest, SaveReplacesOnlyTheGivenKeys) {
  const auto before = Count("SELECT COUNT(*) FROM configs");
  EXPECT_EQ(connection->SaveConfigs({{"EmailPort", "25"}}), ResultCode::Ok);
  // An unchanged count shows that the old row was replaced, not joined by a second one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs"), before);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='EmailPort' AND value='25'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='TimeCostF' AND value='20'"), 1);
}

TEST_F(DbTest, DuplicateRowsLoadTheLaterOneAndSavingLeavesOne) {
  // The table accepts a second row of the same name, so loading has to choose between them.
  ASSERT_EQ(connection->Exec("INSERT INTO configs(name,value) VALUES('DateDow','6')"), SQLITE_OK);
  connection->LoadConfigs();
  EXPECT_EQ(connection->configs[Setting::DateDow.Text()], "6");
  EXPECT_EQ(connection->SaveConfigs({{"DateDow", "2"}}), ResultCode::Ok);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='DateDow'"), 1);
}

TEST_F(DbTest, SavingSettingsNeedsRight16OfPart1) {
  connection->currentUser = &user1;
  log.Clear();
  // The refusal comes back as a result code, with no exception and no error line, and the stored
  // port stays 587.
  EXPECT_EQ(connection->SaveConfigs({{"EmailPort", "25"}}), ResultCode::AccessDenied);
  EXPECT_TRUE(log.Errors().empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM configs WHERE name='EmailPort' AND value='587'"), 1);
}
