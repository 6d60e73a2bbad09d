// The user and group page data, the user list file and its import, on the
// sample company's database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf16.h"
#include "service/db/connection.h"
#include "service/web/data/user_group_data.h"
#include "service/web/data/user_list_csv.h"
#include "service/web/data/user_list_import.h"
#include "tests/db/db_test_support.h"

namespace {

// Builds an enabled user whose email is derived from the login and whose manager's login serves as
// managerUsr and managerName alike. The manager id stays 1 whatever managerUsr says, so a test
// that needs another id sets it afterwards.
std::unique_ptr<User> MakeUser(std::int64_t id, const std::string& usr, const std::string& name,
                               std::int64_t accessor, const std::string& managerUsr) {
  auto user = std::make_unique<User>();
  user->id = id;
  user->usr = usr;
  user->name = name;
  user->email = usr + "@example.com";
  user->accessor = accessor;
  user->managerUsr = managerUsr;
  user->managerName = managerUsr;
  user->manager = 1;
  user->enabled = true;
  return user;
}

// Type 2 marks the entry as a group. Memberships refer to the accessor number, not the group id:
// group 2 is accessor 20 in the export test.
Accessor GroupAccessor(std::int64_t accessor, std::int64_t groupId, const std::string& name) {
  Accessor entry;
  entry.type = 2;
  entry.accessor = accessor;
  entry.groupId = groupId;
  entry.name = name;
  return entry;
}

TEST(UserListExport, WritesTheFileByteForByte) {
  UserListData users;
  users.items.push_back(MakeUser(1, "admin", "Administrator", 1, "admin"));
  users.items.push_back(MakeUser(5, "bo", "Bo \"B\", Jr.", 5, "admin"));
  users.items.push_back(MakeUser(6, "cy", "Two\r\nlines", 6, "bo"));
  AccessorListData accessors;
  accessors.items.push_back(GroupAccessor(20, 2, "Dev \"core\""));
  Accessor user;  // users of the accessor list are no columns
  user.accessor = 5;
  user.userId = 5;
  user.name = "bo";
  accessors.items.push_back(user);
  accessors.items.push_back(GroupAccessor(21, 3, "Ops, night"));
  GroupMembershipList memberships;
  // Each pair is the group's accessor, then the member's. {20,5} and {21,5} mark both columns for
  // bo and {21,6} the second for cy. {20,21} puts a group into a group and {22,1} names a group
  // that is not in the list, so neither sets a mark and admin's columns stay empty.
  memberships.items = {{20, 5}, {21, 5}, {21, 6}, {20, 21}, {22, 1}};

  // Quotes inside a text are doubled, and the CR and LF in cy's name each become a space, so a
  // user stays on one line. The password column is there but empty, which an import takes as no
  // change for an existing user.
  EXPECT_EQ(ExportUserListCsv(users, accessors, memberships),
            "Username,Password (not exported),Name,Email,Manager (username),\"Dev \"\"core\"\"\",\"Ops, night\"\r\n"
            "\"admin\",,\"Administrator\",\"admin@example.com\",\"admin\",,\r\n"
            "\"bo\",,\"Bo \"\"B\"\", Jr.\",\"bo@example.com\",\"admin\",1,1\r\n"
            "\"cy\",,\"Two  lines\",\"cy@example.com\",\"bo\",,1\r\n");
}

TEST(UserGroupData, WritersEscapeTextsAndKeepTheirShapes) {
  UserListData list;
  auto user = MakeUser(7, "x\"y", "A</script>\\", 70, "boss");
  user->groupAccessors = {13, 15};
  user->manager = 3;
  list.items.push_back(std::move(user));
  list.items.push_back(MakeUser(8, "z", "Zed", 80, "boss"));
  list.items.back()->enabled = false;

  EXPECT_EQ(WriteUserListJs(list, true, false).str(),
            "var only_enabled = 1;\r\nvar userlist = new Array(\r\n"
            "{id: 7,name: \"A\\x3C\\/script\\>\\\\\",email: \"x\\\"y@example.com\",usr: \"x\\\"y\",enabled: 1,"
            "managername: \"boss\",manager: 3,groups: [13,15]}\r\n"
            ",{id: 8,name: \"Zed\",email: \"z@example.com\",usr: \"z\",enabled: 0,managername: \"boss\",manager: 1,"
            "groups: []}\r\n);\r\n");
  UserListData empty;
  // Without users the array frame is still written, so the script declares userlist in either
  // case.
  EXPECT_EQ(WriteUserListJs(empty, false, true).str(), "var only_enabled = 0;\r\nvar userlist = new Array(\r\n);\r\n");
  // With the third argument true the logins are left out of the list altogether.
  EXPECT_EQ(WriteUserListJs(list, true, true).str().find("usr:"), std::string::npos);

  Group group;
  group.id = 2;
  group.name = "R&D \"x\"\n";
  group.manager = 4;
  group.accessor = 14;
  EXPECT_EQ(WriteGroupObjectJs(group).str(),
            "var thegroup = {\r\nid:2\r\n,name:\"R&D \\\"x\\\"\\n\"\r\n,manager:4\r\n,accessor:14\r\n}\r\n");

  GroupMemberData members;
  EXPECT_EQ(WriteGroupMembersJs(members).str(), "var groupmembers = new Array(\r\n);\r\n");
  members.members = {4, 15};
  // Members are joined by a bare comma on one line, while the user list breaks the line before
  // each comma.
  EXPECT_EQ(WriteGroupMembersJs(members).str(), "var groupmembers = new Array(\r\n{id:4},{id:15});\r\n");

  AccessDefList grants;
  // The expected text shows the order of the arguments: id, accessor and rights come first and
  // syspart last, so the second grant is id 9, accessor 15, rights 4096, syspart 4. The 2 and 0
  // between them are not written. The member fixed appears only where it is set.
  grants.items.push_back(AccessDef(1, 1, 32, 2, 0, 1));
  grants.items.push_back(AccessDef(9, 15, 4096, 2, 0, 4));
  grants.items[0].fixed = true;  // the page offers no change of it
  EXPECT_EQ(WriteSystemRightsJs(grants).str(),
            "var sysaccess = [{accessor:1,rights:32,syspart:1,id:1,fixed:1}\r\n,{accessor:15,rights:4096,syspart:4,id:9}\r\n];\r\n");

  GroupListData groups;
  groups.items.push_back(std::make_unique<Group>(group));
  groups.items.back()->managerName = "Jan";
  EXPECT_EQ(WriteGroupListJs(groups).str(),
            "var grouplist = new Array(\r\n{id:2,name:\"R&D \\\"x\\\"\\n\",manager:4,managername:\"Jan\",accessor:14}\r\n);\r\n");
}

TEST(UserImportData, CheckPageDataCarriesTheRawTextBack) {
  UserListImportData data;
  data.rawText = "a,b\r\n\"c\"";
  data.error = true;
  Group known;
  known.accessor = 13;
  known.name = "Dev";
  // The accessor keeps its default, written as -1 for a group that was not found. The user's -1 in
  // groupAccessors then leads to groups[-1] and so to the name from the file.
  Group unknown;
  unknown.name = "<b>";
  data.groups = {known, unknown};
  User user;
  user.usr = "neu";
  user.name = "N";
  user.managerName = "M";
  user.groupAccessors = {13, -1};
  data.users.push_back(user);
  EXPECT_EQ(WriteUserImportJs(data).str(),
            "var rawdata = \"a,b\\r\\n\\\"c\\\"\";var import_error = 1;var groups = [];groups[13]=\"Dev\";"
            "groups[-1]=\"\\x3Cb\\>\";var users = [{usr:\"neu\",name:\"N\",email:\"\",managername:\"M\",groups:[13,-1],"
            "edit:0}\r\n];\r\n");
}

// The sample company on a fresh database, read and written as one of its users.
class UserListImportTest : public DbTest {
 protected:
  // The base class goes first because the sample data is loaded over its connection; ActAs comes
  // last because it reads user 1 from that data.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(connection->LoadSampleData(PLANDORU_SAMPLE_SQL), 0);
    ActAs(1);
  }

  // Makes the given user the one the connection works for. The caches are cleared before the base
  // data is loaded again, so nothing read for the previous user is left. The connection keeps a
  // pointer to the fixture's actor, which therefore has to be a member and not a local. A failed
  // load ends only this helper, not the calling test, since ASSERT returns from the function it
  // stands in.
  void ActAs(std::int64_t userId) {
    actor = User();
    actor.id = userId;
    ASSERT_TRUE(connection->LoadUser(actor));
    connection->currentUser = &actor;
    connection->ClearCaches();
    connection->LoadBaseData();
    problems.clear();
  }

  // The reading and the import as the pages call them; the problems they
  // found are kept for the checks.
  void Parse(std::string_view text, UserListImportData& data) {
    // The problems are copied on both ways out, so a test can still print them when the parser
    // throws; the exception itself goes on to the test.
    try {
      ParseUserListCsv(*connection, text, data);
    } catch (...) {
      problems = data.problems;
      throw;
    }
    problems = data.problems;
  }
  // The result code and the refusal are separate answers. A file that fails its check gives 0 with
  // refused set, a database failure gives 303 with refused clear, and a user without the right
  // gets 8. A test for success has to look at both.
  int Import(std::string_view text, bool& refused) {
    UserListImportData list;
    const int result = ImportUserList(*connection, text, list);
    problems = list.problems;
    refused = list.error;
    return result;
  }
  std::vector<std::string> Messages() const { return problems; }

  // The whole state an import may change, as one text.
  std::string Snapshot() {
    std::string text;
    // The pwd column is included so that a changed password shows up too. The fixed order of both
    // queries makes two snapshots comparable as plain text.
    Statement users(*connection, "SELECT id,usr,name,email,manager,enabled,pwd FROM users ORDER BY id");
    while (users.Step()) {
      for (int c = 0; c < 7; ++c) text += users.ColumnText(c) + "|";
      text += "\n";
    }
    Statement members(*connection, "SELECT groupacc,memberacc FROM groupmembers ORDER BY groupacc,memberacc");
    while (members.Step()) text += members.ColumnText(0) + ">" + members.ColumnText(1) + "\n";
    return text;
  }

  // Puts together the three lists that the export needs, with paging off so that users beyond a
  // first page are not lost. The result is valid input for Import.
  std::string Export() {
    UserListData users;
    users.noPaging = true;
    connection->ListUsers(users, true);
    AccessorListData accessors;
    connection->ListAccessors(accessors);
    GroupMembershipList memberships;
    connection->ListGroupMemberships(memberships);
    return ExportUserListCsv(users, accessors, memberships);
  }

  std::int64_t Scalar(const std::string& sql) { return connection->QueryInt64(sql); }

  User actor;
  std::vector<std::string> problems;
};

// Five fixed columns, then one per group, found by its name: Development is accessor 13 and
// Management accessor 15 in the sample data. The line end is missing on purpose of use: each test
// adds its own.
const char kHeader[] = "Username,Password (not exported),Name,Email,Manager (username),\"Development\",\"Management\"";

TEST_F(UserListImportTest, ParsesLinesMarksAndManagers) {
  // The lines end in CR LF, LF and a lone CR, with an empty line in between that must not count as
  // a user. In the group columns 2 and -1 mark a membership, while 0, x and an empty field do not:
  // newbie gets only 13 and lchen only 15.
  const std::string text = std::string("\xEF\xBB\xBF") + kHeader +
                           "\r\n"
                           "\"newbie\",pw1,\"New, Person\",n@example.com,later,2,0\n"
                           "\r"
                           "lchen,,Li Chen,li@example.com,,x,-1\r"
                           "later,pw2,Later,,mmeyer,,\r\n";
  UserListImportData data;
  Parse(text, data);
  EXPECT_FALSE(data.error) << ::testing::PrintToString(Messages());
  EXPECT_EQ(data.rawText, text.substr(3));  // the byte-order mark is no part of the text
  ASSERT_EQ(data.groups.size(), 2u);
  EXPECT_EQ(data.groups[0].accessor, 13);
  EXPECT_EQ(data.groups[1].id, 3);
  ASSERT_EQ(data.users.size(), 3u);
  const User& newbie = data.users[0];
  // A login that is not in the database gets id -1, whereas lchen below carries the stored id 5.
  EXPECT_EQ(newbie.id, -1);
  EXPECT_EQ(newbie.name, "New, Person");
  EXPECT_EQ(newbie.groupAccessors, std::vector<std::int64_t>({13}));
  EXPECT_EQ(newbie.manager, -1);  // a new user of the same file
  // The column held the login later, but managerName is that user's name. Since later stands two
  // lines below newbie, managers can only be resolved once the whole file has been read.
  EXPECT_EQ(newbie.managerName, "Later");
  const User& existing = data.users[1];
  EXPECT_EQ(existing.id, 5);
  EXPECT_EQ(existing.groupAccessors, std::vector<std::int64_t>({15}));
  EXPECT_EQ(existing.manager, 4);  // an empty column keeps the stored manager
  EXPECT_EQ(data.users[2].manager, 3);
}

TEST_F(UserListImportTest, EveryProblemOfAFileIsReportedAndMarksItUnimportable) {
  const std::string header = std::string(kHeader) + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    // Searched for within the reported messages, so an entry may give just the beginning of one.
    const char* message;
  };
  const std::vector<Case> cases = {
      {"unknown group", "Username,Password,Name,Email,Manager,\"development\"\r\n", "Group development not found."},
      {"unknown manager", header + "neu,pw,N,,nobody\r\n", "Manager nobody not found."},
      {"new user without manager", header + "neu,pw,N,,\r\n", "Manager  not found."},
      {"login twice", header + "neu,pw,A,,admin\r\nneu,pw,B,,admin\r\n", "User neu is listed more than once (line 3)."},
      {"login twice, existing", header + "lchen,,A,,admin\r\nlchen,,B,,admin\r\n", "User lchen is listed more than once"},
      {"new user without password", header + "neu,,N,,admin\r\n", "The new user neu needs a password."},
      {"no login", header + ",pw,N,,admin\r\n", "Line 2 has no user name."},
      {"short line", header + "neu,pw,N\r\n", "Line 2 has fewer than five fields."},
      {"no header", "Username;Password;Name\r\nneu;pw;N;;admin\r\n", "The first line is not the header"},
      {"binary", std::string("PK\x03\x04\0\0bin", 9), "it is not a CSV text file."},
      {"UTF-16 without byte-order mark", std::string("U\0s\0e\0r\0", 8), "it is not a CSV text file."},
      {"too large", header + std::string(kUserListMaxBytes, 'x'), "The file is too large"},
      {"markup in a name", "a,b,c,d,e,<b>x</b>\r\n", "Group <b>x</b> not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    problems.clear();
    UserListImportData data;
    Parse(c.text, data);
    EXPECT_TRUE(data.error);
    const std::vector<std::string> messages = Messages();
    bool found = false;
    // One file may raise several problems; it is enough that the expected one is among them.
    for (const std::string& m : messages) found = found || m.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << ::testing::PrintToString(messages);
  }
}

// What spreadsheet programs save: the list arrives as UTF-8 whatever its
// encoding, and the passwords hashed before the transaction are those of
// the lines read inside it.
TEST_F(UserListImportTest, FilesInOtherEncodingsImportTheirTextIntact) {
  const std::string header = std::string(kHeader) + "\r\n";
  // Some literals are split after a \x escape because the escape takes in every hex digit that
  // follows: \xDF and the letter e would otherwise run together. In Windows-1252 the byte FC is ü,
  // stored as C3 BC, and 80 is the euro sign, stored as E2 82 AC.
  const struct {
    const char* encoding;
    std::string bytes;
    // What is stored, in UTF-8: login, name, password.
    const char* usr;
    const char* name;
    const char* password;
  } cases[] = {
      {"Windows-1252", header + "j\xFCrgen,gr\xFC\xDF" "e,J\xFCrgen Gro\xDF \x80,,admin,1,\r\n", "j\xC3\xBCrgen",
       "J\xC3\xBCrgen Gro\xC3\x9F \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F" "e"},
      {"UTF-16LE", "\xFF\xFE" + Utf8ToUtf16Le(header + "zo\xC3\xAB,s\xC3\xB6\xC3\xB6p,Zo\xC3\xAB \xC3\x85" "berg,,admin,,1\r\n"),
       "zo\xC3\xAB", "Zo\xC3\xAB \xC3\x85" "berg", "s\xC3\xB6\xC3\xB6p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    problems.clear();
    // Starts as true, so the check below passes only if Import has cleared it.
    bool refused = true;
    ASSERT_EQ(Import(c.bytes, refused), 0);
    EXPECT_FALSE(refused) << ::testing::PrintToString(Messages());
    User login;
    // Only the login is filled in, so the user is looked up by its UTF-8 form.
    login.usr = c.usr;
    ASSERT_TRUE(connection->LoadUser(login));
    EXPECT_EQ(login.name, c.name);
    // Holds only if the password was converted to UTF-8 before it was hashed; a hash of the file's
    // own bytes would not match.
    EXPECT_TRUE(connection->VerifyUserPassword(login, c.password));
  }
}

TEST_F(UserListImportTest, BlankLinesAndAHeaderAloneAreNoError) {
  // The last text has a line of two spaces, which counts as blank and not as a line with fewer
  // than five fields.
  for (const std::string& text : {std::string(), std::string(kHeader), std::string(kHeader) + "\r\n\r\n  \n"}) {
    UserListImportData data;
    Parse(text, data);
    EXPECT_FALSE(data.error);
    EXPECT_TRUE(data.users.empty());
  }
}

TEST_F(UserListImportTest, RoundTripCreatesUpdatesAndSetsMemberships) {
  std::string text = Export();
  // Li Chen leaves Development for Management and gets a new name; two new
  // users, the first managed by the second, which comes later in the file.
  const std::string oldLine = "\"lchen\",,\"Li Chen\",\"li.chen@example.com\",\"jkowalski\",1,,\r\n";
  // Stops here if the sample data no longer gives this line; replace would throw for a position
  // that was not found.
  ASSERT_NE(text.find(oldLine), std::string::npos) << text;
  text.replace(text.find(oldLine), oldLine.size(),
               "\"lchen\",,\"Li Chen-Wu\",\"li.chen@example.com\",\"jkowalski\",,,1\r\n");
  text += "\"ines\",secret1,\"Ines\",\"ines@example.com\",\"omar\",1,1,\r\n";
  // The empty name is filled with the login, so omar is stored with the name omar.
  text += "\"omar\",secret2,\"\",\"\",\"mmeyer\",,,\r\n";

  bool refused = true;
  ASSERT_EQ(Import(text, refused), 0) << ::testing::PrintToString(Messages());
  EXPECT_FALSE(refused);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(Messages());

  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE usr='lchen' AND name='Li Chen-Wu'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM groupmembers WHERE groupacc=13 AND memberacc=5"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM groupmembers WHERE groupacc=15 AND memberacc=5"), 1);
  // The id of omar exists only after the import. Since ines comes first in the file, her manager
  // can be set only once omar has been given an id.
  const std::int64_t omar = Scalar("SELECT id FROM users WHERE usr='omar'");
  EXPECT_EQ(Scalar("SELECT manager FROM users WHERE usr='ines'"), omar);
  EXPECT_EQ(Scalar("SELECT manager FROM users WHERE usr='omar'"), 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE usr='omar' AND name='omar' AND enabled=1"), 1);
  const std::int64_t ines = Scalar("SELECT accessor FROM users WHERE usr='ines'");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM groupmembers WHERE memberacc=" + std::to_string(ines)), 2);
  User login;
  login.usr = "ines";
  ASSERT_TRUE(connection->LoadUser(login));
  EXPECT_TRUE(connection->VerifyUserPassword(login, "secret1"));
  // Kate Brown is not in the file (disabled users are not exported): untouched.
  EXPECT_EQ(Scalar("SELECT enabled FROM users WHERE usr='kbrown'"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM groupmembers WHERE groupacc=14 AND memberacc=12"), 1);

  // Exported again, the list reads the same as what was imported.
  const std::string again = Export();
  EXPECT_NE(again.find("\"lchen\",,\"Li Chen-Wu\",\"li.chen@example.com\",\"jkowalski\",,,1\r\n"), std::string::npos);
  EXPECT_NE(again.find("\"ines\",,\"Ines\",\"ines@example.com\",\"omar\",1,1,\r\n"), std::string::npos);
  // Importing that export changes nothing.
  const std::string before = Snapshot();
  // Exported passwords are empty, and an empty one keeps the stored password of an existing user.
  // Snapshot compares pwd too, so a password written anew would show here.
  ASSERT_EQ(Import(again, refused), 0);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UserListImportTest, ARefusedOrFailedImportLeavesNothingBehind) {
  const std::string before = Snapshot();
  bool refused = false;
  // The check fails on the last line: the new user of the first is not made.
  const std::string bad = std::string(kHeader) + "\r\nneu,pw,N,,admin,1,\r\nlchen,,X,,nobody,,\r\n";
  EXPECT_EQ(Import(bad, refused), 0);
  EXPECT_TRUE(refused);
  EXPECT_EQ(Snapshot(), before);

  // A database failure while the third user is written undoes the two before.
  connection->ExecOrThrow("CREATE TRIGGER stop_third BEFORE UPDATE ON users WHEN NEW.usr='third' "
                          "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
  // A new user and a change of an existing one, group moves included, come before the line that
  // the trigger stops, so both kinds of writing have to be undone.
  const std::string good = std::string(kHeader) + "\r\nfirst,pw,A,,admin,1,\r\nlchen,,Li,,admin,,1\r\nthird,pw,C,,admin,,\r\n";
  // The failure comes back as a code, not as an exception, and refused stays clear because the
  // file itself passed its check.
  EXPECT_EQ(Import(good, refused), 303);
  EXPECT_FALSE(refused);
  connection->ExecOrThrow("DROP TRIGGER stop_third");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UserListImportTest, OnlyAdministratorsChangeTheKeysOfTheProtectedUser) {
  // Maria Meyer administers users and groups (part 2, right 32) but not the system.
  ActAs(3);
  const std::string before = Snapshot();
  bool refused = false;
  // The line gives the user admin a new password while user 3 is acting, and that alone makes the
  // whole file refused.
  const std::string takeOver = std::string(kHeader) + "\r\nadmin,mine-now,Administrator,,admin,,\r\n";
  EXPECT_EQ(Import(takeOver, refused), 0);
  EXPECT_TRUE(refused);
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0],
            "User admin can only be changed this way by an administrator or by the user itself.");

  // Its name may change; its password stays.
  problems.clear();
  // With the password field empty the same user may be changed by the same actor.
  EXPECT_EQ(Import(std::string(kHeader) + "\r\nadmin,,Chief,,admin,,\r\n", refused), 0);
  EXPECT_FALSE(refused) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM users WHERE usr='admin' AND name='Chief'"), 1);

  // Without right 32 of part 2 nothing is read at all.
  ActAs(5);
  // The file is only a header and would pass its check, so the 8 comes from the missing right and
  // not from the content.
  EXPECT_EQ(Import(std::string(kHeader) + "\r\n", refused), 8);
}

}  // namespace
