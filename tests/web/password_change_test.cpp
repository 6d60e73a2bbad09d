// Passwords set through the user forms: whatever is typed is hashed (also a
// copy of another account's stored hash), and a new password ends the
// user's other sessions, while the session that set it stays.
#include <gtest/gtest.h>

#include "common/password_hash.h"
#include "platform/http/url_coding.h"
#include "web_test_support.h"

namespace {

class PasswordChangeTest : public ::testing::Test {
 protected:
  WebEnvironment env;
  void SetUp() override { env.Sql("INSERT OR REPLACE INTO configs(name, value) VALUES('InitDone', '1')"); }

  static std::string AccountForm(const std::string& act, const std::string& id, const std::string& usr,
                                 const std::string& password) {
    return "act=" + act + (id.empty() ? "" : "&id=" + id) + "&name=" + usr + "&enabled=1&username=" + usr +
           "&password=" + URL_Encode(password) + "&email=&manager=1&page=users";
  }
  std::string StoredPassword(const std::string& usr) {
    return env.SqlText("SELECT pwd FROM users WHERE usr='" + usr + "'");
  }
  static bool LoggedOut(Browser& browser) {
    const Answer page = browser.Get("/");
    return Has(page.body, "name=\"passwrd\"") && Has(page.body, "Session has expired (or is invalid).");
  }
};

TEST_F(PasswordChangeTest, AHashLookingPasswordFromAFormIsHashedLikeAnyOther) {
  Browser admin(env);
  ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
  const std::string adminHash = StoredPassword("admin");
  ASSERT_TRUE(IsPasswordHash(adminHash));
  struct Case {
    const char* what;
    std::string form, usr;
  } cases[] = {
      {"a new user", AccountForm("add_user", "", "copycat", adminHash), "copycat"},
      {"a changed user", AccountForm("edit_user", "2", "user1", adminHash), "user1"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(admin.Post(c.form).status, 303) << c.what;
    const std::string stored = StoredPassword(c.usr);
    EXPECT_TRUE(IsPasswordHash(stored)) << c.what;
    EXPECT_NE(stored, adminHash) << c.what << ": another account's stored password taken over";
    // The typed text is the password; the administrator's is not.
    Browser user(env);
    EXPECT_EQ(user.Login(c.usr, URL_Encode(adminHash)).status, 303) << c.what;
    EXPECT_NE(Browser(env).Login(c.usr, "qurbexo").status, 303) << c.what;
  }
}

TEST_F(PasswordChangeTest, ANewPasswordEndsTheUsersOtherSessions) {
  std::string adminPassword = "qurbexo";
  std::string user1Password = "lodvyk";
  struct Case {
    const char* what;
    std::string id, usr, password;
    bool changes;             // the stored password changes
    bool adminElsewhereEnds;  // the administrator's other session
    bool user1Ends;           // both sessions of user1
  } cases[] = {
      {"own password", "1", "admin", "new-admin-pw", true, true, false},
      {"another user's password", "2", "user1", "new-user1-pw", true, false, true},
      {"no password given", "2", "user1", "", false, false, false},
      // The login name is taken: the write is undone, and so is its effect
      // on the sessions.
      {"refused change", "2", "admin", "refused-pw", false, false, false},
  };
  for (const Case& c : cases) {
    Browser actor(env), adminElsewhere(env), user1(env), user1Elsewhere(env);
    ASSERT_EQ(actor.Login("admin", adminPassword).status, 303) << c.what;
    ASSERT_EQ(adminElsewhere.Login("admin", adminPassword).status, 303) << c.what;
    ASSERT_EQ(user1.Login("user1", user1Password).status, 303) << c.what;
    ASSERT_EQ(user1Elsewhere.Login("user1", user1Password).status, 303) << c.what;
    const std::string before = StoredPassword(c.id == "1" ? "admin" : "user1");

    EXPECT_EQ(actor.Post(AccountForm("edit_user", c.id, c.usr, c.password)).status, 303) << c.what;
    EXPECT_EQ(StoredPassword(c.id == "1" ? "admin" : "user1") != before, c.changes) << c.what;
    if (c.changes) (c.id == "1" ? adminPassword : user1Password) = c.password;

    EXPECT_FALSE(LoggedOut(actor)) << c.what << ": the session that set it stays";
    EXPECT_EQ(LoggedOut(adminElsewhere), c.adminElsewhereEnds) << c.what;
    EXPECT_EQ(LoggedOut(user1), c.user1Ends) << c.what;
    EXPECT_EQ(LoggedOut(user1Elsewhere), c.user1Ends) << c.what;
  }
  // The new passwords are the ones that log in.
  EXPECT_EQ(Browser(env).Login("admin", adminPassword).status, 303);
  EXPECT_EQ(Browser(env).Login("user1", user1Password).status, 303);
}

}  // namespace
