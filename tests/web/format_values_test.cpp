// The settings, format and permission values handed to the page scripts.
#include <gtest/gtest.h>

#include "common/salted_encryption.h"
#include "service/db/connection.h"
#include "service/db/project.h"
#include "service/db/setting_names.h"
#include "service/db/spending.h"
#include "service/web/session_permissions.h"
#include "service/web/format_values.h"
#include "service/web/session_store.h"

namespace {

// Checks the script text that the writers make from settings, permissions, a last spending and the
// active user, as exact strings or searched pieces, with no database behind it. A test puts its
// input straight into db.configs, db.rootProject or the session, calls a writer and looks at the
// returned Js as text. The fixture is built anew for each test, so nothing set in one test reaches
// the next.
class FormatValuesTest : public ::testing::Test {
 protected:
  QuillbookDbConnection db;  // not opened: the settings cache is filled by hand
  std::shared_ptr<WebSession> session = std::make_shared<WebSession>("s", SessionClient{"127.0.0.1", ""}, 300, 0);
  // The display formats are derived again at each call, so a test may change db.configs between
  // two calls and see the effect.
  Js FormatConfig() { return WriteFormatConfigJs(db, DisplayFormats::Of(&db)); }
  SessionPermissions Held() const { return ReadPermissions(session.get()); }
};

TEST_F(FormatValuesTest, FormatConfigFromTheSettings) {
  // Numbers that name no format and texts that are no number fall back to the defaults: DateFmt
  // "9" and "abc" both give yyyy-MM-dd. DateDow "1" adds the weekday "%a " to dateformatc alone;
  // dateformatw stays without it.
  struct Case {
    std::map<std::string, std::string> configs;
    std::string expected;
  } cases[] = {
      {{{Setting::DateFmt.Text(), "3"}, {Setting::DateDow.Text(), "1"}, {Setting::NumberFmt.Text(), "1"}, {Setting::CurSym.Text(), "EUR"}},
       "var dateformatw = 'dd-MM-yyyy';\r\nvar dateformatc = '%a %d-%m-%Y';\r\nvar decsep = ',';\r\n"
       "var cursym = 'EUR';\r\n"},
      {{}, "var dateformatw = 'yyyy-MM-dd';\r\nvar dateformatc = '%Y-%m-%d';\r\nvar decsep = '.';\r\nvar cursym = '';\r\n"},
      {{{Setting::DateFmt.Text(), "abc"}, {Setting::NumberFmt.Text(), "x"}},
       "var dateformatw = 'yyyy-MM-dd';\r\nvar dateformatc = '%Y-%m-%d';\r\nvar decsep = '.';\r\nvar cursym = '';\r\n"},
      {{{Setting::DateFmt.Text(), "9"}, {Setting::DateDow.Text(), "2"}, {Setting::NumberFmt.Text(), "2"}},
       "var dateformatw = 'yyyy-MM-dd';\r\nvar dateformatc = '%Y-%m-%d';\r\nvar decsep = ',';\r\nvar cursym = '';\r\n"},
      {{{Setting::DateFmt.Text(), "4"}},
       "var dateformatw = 'dd.MM.yyyy';\r\nvar dateformatc = '%d.%m.%Y';\r\nvar decsep = '.';\r\nvar cursym = '';\r\n"},
  };
  for (const Case& c : cases) {
    // The whole map is replaced, so a setting missing from this case is really unset and not left
    // over from the one before.
    db.configs = c.configs;
    EXPECT_EQ(FormatConfig().str(), c.expected);
  }
}

TEST_F(FormatValuesTest, StoredTextsCannotBreakOutOfTheScript) {
  // CurSym tries to close both the string and the script block. NumberFmt is written without
  // quotes, so escaping cannot help there: a text that is not wholly a number has to come out as
  // 0.
  db.configs = {{"CurSym", "'</script><script>x()//"}, {"NumberFmt", "1;alert(1)"}, {"TimeCostF", "1'"}};
  const std::string config = FormatConfig().str();
  const std::string settings = WriteSettingsJs(db).str();
  // A browser ends the script at this tag even inside a string literal, so escaping the quote
  // alone would not be enough.
  for (const std::string& js : {config, settings}) {
    EXPECT_EQ(js.find("</script>"), std::string::npos) << js;
  }
  EXPECT_NE(config.find("var cursym = '\\'"), std::string::npos) << config;
  EXPECT_NE(settings.find("var numberformat_ix = 0;"), std::string::npos) << settings;
  EXPECT_NE(settings.find("var costf = '1\\'';"), std::string::npos) << settings;
}

TEST_F(FormatValuesTest, SettingsNeverCarryTheEmailPassword) {
  db.configs = {{"NumberFmt", "1"},
                {"CurSym", "$"},
                {"DateFmt", "2"},
                {"DateDow", "1"},
                {"TimeCostF", "12.5"},
                {"EmailUsr", "mailer"},
                {"EmailRemindText", "Dear %NAME%,\r\n\"please\""},
                {"EmailPwd", SaltAndEncrypt("s3cret-pw")}};
  const std::string js = WriteSettingsJs(db).str();
  // If "var cfg" were missing, find would give npos and substr the whole text, so the comparison
  // would fail rather than pass unnoticed.
  EXPECT_EQ(js.substr(0, js.find("var cfg")),
            "var numberformat_ix = 1;var currency_symbol = '$';var dateformat_ix = 2;var datedow = 1;"
            "var costf = '12.5';");
  EXPECT_NE(js.find("var cfg = {};\r\ncfg['SenderEmail'] = \"\";\r\n"), std::string::npos);
  EXPECT_NE(js.find("cfg['EmailUsr'] = \"mailer\";\r\n"), std::string::npos);
  EXPECT_NE(js.find("cfg['EmailRemindText'] = \"Dear %NAME%,\\r\\n\\\"please\\\"\";\r\n"), std::string::npos) << js;
  EXPECT_NE(js.find("cfg['ExternalIP'] = \"\";\r\nvar EmailPwdSet = 1;\r\n"), std::string::npos) << js;
  // Neither the typed password nor its stored encrypted form may appear; the page learns only
  // whether one is set.
  EXPECT_EQ(js.find("s3cret"), std::string::npos);
  EXPECT_EQ(js.find(db.configs["EmailPwd"]), std::string::npos);
  db.configs["EmailPwd"] = "";
  EXPECT_NE(WriteSettingsJs(db).str().find("var EmailPwdSet = 0;"), std::string::npos);
}

TEST_F(FormatValuesTest, PermissionValuesFromTheSession) {
  EXPECT_EQ(WriteUserGroupPermissionsJs(Held()).str(), "var pm_add = 0;var pm_mgmt = 0;");
  session->Set("pm_usrgrp_mgmt", true);
  session->Set("pm_fields_write", true);
  // Held reads the session again, so the permission set since the first call shows.
  EXPECT_EQ(WriteUserGroupPermissionsJs(Held()).str(), "var pm_add = 0;var pm_mgmt = 1;");
  Project root;
  root.id = 1;
  db.rootProject = &root;
  EXPECT_EQ(WriteSystemInfoJs(db, Held()).str(),
            "var projectrootid=1;\r\nvar pm_system_mgmt=0;\r\nvar pm_fields_write=1;\r\nvar pm_root_manage=0;\r\n");
  // root ends with this test body, before the fixture's db does, so db must not keep pointing to
  // it.
  db.rootProject = nullptr;
}

TEST_F(FormatValuesTest, EntryDefaultsAndActiveUser) {
  Spending none;
  // The suffix becomes part of both variable names, which lets one page hold the defaults of
  // several entry forms.
  EXPECT_EQ(WriteSpendingDefaultsJs(none, "_time").str(), "var defprj_time = 0;\r\nvar defcats_time = [];\r\n");
  Spending last;
  last.projectId = 12;
  last.customs.resize(2);
  last.customs[0].id = 5;
  last.customs[1].id = 0;
  // A custom with id 0 keeps its place in the list, so positions still match those in customs.
  EXPECT_EQ(WriteSpendingDefaultsJs(last, "").str(), "var defprj = 12;\r\nvar defcats = [5,0];\r\n");
  User user;
  user.id = 42;
  EXPECT_EQ(WriteActiveUserJs(user).str(), "var activeuserid = 42;\r\n");
}

}  // namespace
