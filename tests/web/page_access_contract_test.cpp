// Every page of the web interface, asked for by a user who holds no right at
// all (a new user in no group, without grants) with the ids of objects made
// for the test that he may not see: a project, a user, a group and a
// disabled list field, with an entry of each kind of that user on that
// project and an e-mail to him in the queue. The page refuses with "Access
// denied." or is served without any of them. The super administrator's
// request of the same address is the control: it is served and shows the
// objects its row names, so a page that shows nothing is never one that was
// asked for wrongly. The pages that ask for more than the right to read a
// project are also asked for by a user who holds only that.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "web_test_support.h"

namespace {

// The objects, as bits of a row's set.
enum Hidden : unsigned {
  kProject = 1,
  kUser = 2,
  kGroup = 4,
  kField = 8,
};
constexpr unsigned kNone = 0;
constexpr unsigned kEvery = kProject | kUser | kGroup | kField;

// What shows an object on a page: its name, and also the login and e-mail
// address of the user. Words found nowhere in the sample data or the
// templates, with nothing in them that escaping would change.
struct HiddenObject {
  Hidden bit;
  std::vector<std::string> marks;
};
const HiddenObject kHiddenObjects[] = {
    {kProject, {"Quarrylantern"}},
    {kUser, {"Wendeline", "wokoro"}},
    {kGroup, {"Tidekeepers"}},
    {kField, {"Saltgauge"}},
};

// What a user who may not see the objects gets.
enum class Outcome {
  Refused,  // the error page with "Access denied."
  Served,   // the page, without any of the objects
};

// One row per registered page at least. In the address "{project}",
// "{user}", "{group}" and "{field}" stand for the ids of the objects.
struct PageCase {
  std::string page;
  std::string query;
  Outcome asNobody;
  unsigned adminSees;  // the objects the super administrator's page shows
};

// The entries are dated in this range, which no sample entry reaches.
const std::string kRange = "range=1&sd=2030-01-01&ed=2030-12-31";
const PageCase kPages[] = {
    {"spendings", "user={user}&seldate=2030-01-08", Outcome::Served, kUser},
    {"spendings_weekly", "user={user}&wk=1&seldate=2030-01-08", Outcome::Refused, kProject | kUser},
    {"timesheet_status_users", "fromdate=2030-01-01", Outcome::Served, kUser},
    {"timesheet_status_personal", "user={user}&fromdate=2030-01-01", Outcome::Served, kNone},
    {"project_list", "fe=0", Outcome::Served, kProject | kUser},
    {"projects", "fe=0&id={project}", Outcome::Served, kProject | kUser},
    {"newproject", "id={project}", Outcome::Served, kProject},
    {"project", "id={project}", Outcome::Refused, kProject | kUser},
    {"vproject", "id={project}", Outcome::Refused, kProject | kUser},
    {"projectpm", "id={project}", Outcome::Refused, kProject | kUser | kGroup},
    {"projectspm", "", Outcome::Served, kProject | kUser | kGroup},
    {"users", "fe=0", Outcome::Refused, kUser | kGroup},
    {"groups", "", Outcome::Refused, kGroup},
    {"group", "id={group}", Outcome::Refused, kUser | kGroup},
    {"grouppm", "id={group}", Outcome::Refused, kUser | kGroup},
    {"systempm", "", Outcome::Refused, kUser | kGroup},
    {"users_import", "", Outcome::Refused, kNone},
    {"users_import_verify", "", Outcome::Refused, kNone},
    {"fields", "fe=0", Outcome::Refused, kProject | kField},
    {"categories", "fieldid={field}", Outcome::Refused, kField},
    {"settings", "", Outcome::Served, kNone},
    {"system", "", Outcome::Served, kNone},
    {"emailqueue", "", Outcome::Refused, kUser},
    {"time_entry_list", "au=1&prj={project}&" + kRange, Outcome::Refused, kEvery & ~kField},
    {"time_entry_list", "au=0&prj={project}&" + kRange, Outcome::Served, kEvery & ~kField},
    {"cost_entry", "au=1&prj={project}&" + kRange, Outcome::Refused, kEvery & ~kField},
    {"cost_entry", "au=0&prj={project}&" + kRange, Outcome::Served, kEvery & ~kField},
    {"reports", "", Outcome::Served, kNone},
    {"rproject", "prj={project}&expdt=1&" + kRange, Outcome::Refused, kProject},
    {"rproject", "prj={project}&" + kRange, Outcome::Served, kProject},
    {"stats", "au=1&u={user}&prj={project}&grp=0.-2.&fspl=-2&sptype=-1&" + kRange, Outcome::Served,
     kProject | kUser},
    {"statsimg", "au=1&u={user}&prj={project}&grp=-2.&fspl=0&" + kRange, Outcome::Served, kNone},
};

const char* const kNobodyPassword = "pw-nobody1";

std::vector<std::string> Errors(const Answer& page) {
  static const std::regex box("<div class='msgbox_ERR'>(.*?)</div>");
  std::vector<std::string> errors;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), box), end; it != end; ++it) {
    errors.push_back((*it)[1].str());
  }
  return errors;
}

// The objects whose marks the page shows.
unsigned Shown(const Answer& page) {
  unsigned shown = 0;
  for (const HiddenObject& object : kHiddenObjects) {
    for (const std::string& mark : object.marks) {
      if (Has(page.body, mark)) shown |= object.bit;
    }
  }
  return shown;
}

std::string Names(unsigned objects) {
  static const char* const kNames[] = {"project", "user", "group", "field"};
  std::string names;
  for (unsigned i = 0; i < 4; ++i) {
    if (objects & (1u << i)) names += std::string(names.empty() ? "" : ", ") + kNames[i];
  }
  return names.empty() ? "none" : names;
}

class PageAccessContractTest : public ::testing::Test {
 protected:
  // The sample data, the user without rights and the hidden objects, taken
  // once for all cases.
  static void SetUpTestSuite() {
    env_ = std::make_unique<WebEnvironment>();
    WebEnvironment& env = *env_;
    std::filesystem::create_directories(env.dir.path() + "stdata");
    std::filesystem::copy_file(PLANDORU_SAMPLE_SQL, env.dir.path() + "stdata/sampledata.sql");
    admin_ = std::make_unique<Browser>(env);
    nobody_ = std::make_unique<Browser>(env);
    reader_ = std::make_unique<Browser>(env);
    Browser& admin = *admin_;
    ASSERT_EQ(admin.Login("admin", "qurbexo").status, 303);
    ASSERT_EQ(admin.Post("act=init&sample=1").status, 303);
    ASSERT_EQ(admin.Post(std::string("act=add_user&name=Nobody&username=nobody&password=") + kNobodyPassword +
                         "&email=&grp=x")
                  .status,
              303);
    // The hidden user is managed by the administrator, not by nobody.
    ASSERT_EQ(admin.Post("act=add_user&name=Wendeline+Okoro&username=wokoro&password=pw-wokoro1"
                         "&email=wokoro%40example.com&manager=1&grp=x")
                  .status,
              303);
    ASSERT_EQ(admin.Post("act=add_project&name=Quarrylantern&parent=11").status, 303);
    ASSERT_EQ(admin.Post("act=add_group&name=Tidekeepers").status, 303);
    ASSERT_EQ(admin.Post("act=add_field&name=Saltgauge&datatype=2&spendingtype=1&enabled=0").status, 303);
    ASSERT_EQ(Errors(admin.Get("/?page=settings")), std::vector<std::string>{});
    ids_ = {
        {"{project}", env.SqlText("SELECT id FROM projects WHERE name = 'Quarrylantern'")},
        {"{user}", env.SqlText("SELECT id FROM users WHERE usr = 'wokoro'")},
        {"{group}", env.SqlText("SELECT id FROM groups WHERE name = 'Tidekeepers'")},
        {"{field}", env.SqlText("SELECT id FROM logfields WHERE name = 'Saltgauge'")},
    };
    for (const auto& [name, id] : ids_) ASSERT_FALSE(id.empty()) << name;
    const std::string project = ids_[0].second, user = ids_[1].second, group = ids_[2].second;
    const std::string accessor = env.SqlText("SELECT accessor FROM users WHERE id = " + user);
    ASSERT_EQ(admin.Post("act=edit_group_adduser&id=" + group + "&accs=" + accessor).status, 303);
    // A grant on the project to the group, so that the rights pages list them.
    const std::string groupAccessor = env.SqlText("SELECT accessor FROM groups WHERE id = " + group);
    ASSERT_EQ(admin.Post("act=add_projectpm&accessor=" + groupAccessor + "&applysub=1&rights=1&id=" + project)
                  .status,
              303);
    ASSERT_EQ(admin.Post("act=set_projectmngr&id=" + project + "&manager=" + user).status, 303);
    ASSERT_EQ(Errors(admin.Get("/?page=settings")), std::vector<std::string>{});
    // 47491 is 2030-01-08.
    env.Sql("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(" + project + ", 47491, 3, " +
            user + ", 1), (" + project + ", 47491, 40, " + user + ", 2)");
    env.Sql("INSERT INTO emailqueue(subject, content, addressees, date) VALUES('Your week', 'Please submit it', "
            "'Wendeline Okoro <wokoro@example.com>', 47491.5)");
    // A user who may read the project and do nothing else.
    ASSERT_EQ(admin.Post("act=add_user&name=Reader&username=reader&password=pw-reader1&email=&grp=x").status, 303);
    const std::string readerAccessor = env.SqlText("SELECT accessor FROM users WHERE usr = 'reader'");
    ASSERT_EQ(admin.Post("act=add_projectpm&accessor=" + readerAccessor + "&applysub=1&rights=1&id=" + project)
                  .status,
              303);
    ASSERT_EQ(Errors(admin.Get("/?page=settings")), std::vector<std::string>{});
    ASSERT_EQ(nobody_->Login("nobody", kNobodyPassword).status, 303);
    ASSERT_EQ(reader_->Login("reader", "pw-reader1").status, 303);
  }
  static void TearDownTestSuite() {
    reader_.reset();
    nobody_.reset();
    admin_.reset();
    env_.reset();
  }

  static std::string Address(const PageCase& c) {
    std::string query = c.query;
    for (const auto& [name, id] : ids_) {
      for (size_t at = query.find(name); at != std::string::npos; at = query.find(name, at)) {
        query.replace(at, name.size(), id);
      }
    }
    return "/?page=" + c.page + (query.empty() ? "" : "&" + query);
  }

  static std::unique_ptr<WebEnvironment> env_;
  static std::unique_ptr<Browser> admin_;
  static std::unique_ptr<Browser> nobody_;
  static std::unique_ptr<Browser> reader_;
  static std::vector<std::pair<std::string, std::string>> ids_;
};

std::unique_ptr<WebEnvironment> PageAccessContractTest::env_;
std::unique_ptr<Browser> PageAccessContractTest::admin_;
std::unique_ptr<Browser> PageAccessContractTest::nobody_;
std::unique_ptr<Browser> PageAccessContractTest::reader_;
std::vector<std::pair<std::string, std::string>> PageAccessContractTest::ids_;

TEST_F(PageAccessContractTest, EveryRegisteredPageHasARow) {
  std::set<std::string> rows;
  for (const PageCase& c : kPages) rows.insert(c.page);
  for (const auto& [name, entry] : env_->front->pages) {
    EXPECT_TRUE(rows.count(name)) << "page \"" << name << "\" has no row in kPages";
    rows.erase(name);
  }
  EXPECT_EQ(rows, std::set<std::string>{}) << "rows of pages that are not registered";
}

TEST_F(PageAccessContractTest, AUserWithoutRightsSeesNoneOfTheHiddenObjects) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(Address(c));
    const auto entry = env_->front->pages.find(c.page);
    ASSERT_NE(entry, env_->front->pages.end());
    // A page the frame refuses is never served.
    if (c.asNobody == Outcome::Served) {
      EXPECT_NE(entry->second.needs.kind(), Needs::Kind::Permission);
    }

    const Answer nobody = nobody_->Get(Address(c));
    EXPECT_EQ(nobody.status, 200);
    EXPECT_EQ(Shown(nobody), kNone) << "shown to the user without rights: " << Names(Shown(nobody));
    const std::vector<std::string> errors = Errors(nobody);
    if (c.asNobody == Outcome::Refused) {
      EXPECT_EQ(errors, std::vector<std::string>{"Access denied."});
    } else {
      EXPECT_EQ(std::count(errors.begin(), errors.end(), "Access denied."), 0) << nobody.body.substr(0, 2000);
    }

    // The control: the same address is served to the super administrator,
    // with the objects of its row.
    const Answer admin = admin_->Get(Address(c));
    EXPECT_EQ(admin.status, 200);
    const std::vector<std::string> adminErrors = Errors(admin);
    EXPECT_EQ(std::count(adminErrors.begin(), adminErrors.end(), "Access denied."), 0);
    EXPECT_EQ(Names(Shown(admin)), Names(c.adminSees)) << "shown to the administrator";
  }
}

// The pages of one project that ask for more than the right to read it
// refuse a user who holds only that (and shows nothing of it); its view,
// which shows it, is the control.
TEST_F(PageAccessContractTest, AReaderOfAProjectGetsNeitherItsFormNorItsRights) {
  const std::pair<std::string, Outcome> cases[] = {
      {"vproject", Outcome::Served},
      {"project", Outcome::Refused},
      {"projectpm", Outcome::Refused},
  };
  for (const auto& [page, asReader] : cases) {
    const std::string address = Address({page, "id={project}", asReader, kNone});
    SCOPED_TRACE(address);
    const Answer reader = reader_->Get(address);
    EXPECT_EQ(reader.status, 200);
    if (asReader == Outcome::Refused) {
      EXPECT_EQ(Errors(reader), std::vector<std::string>{"Access denied."});
      EXPECT_EQ(Names(Shown(reader)), Names(kNone));
    } else {
      EXPECT_EQ(Errors(reader), std::vector<std::string>{});
      EXPECT_TRUE(Shown(reader) & kProject);
    }
  }
}

}  // namespace
