// The common page values: the main menu by permission flags, the header, the
// escaped login name, and the failures of a missing template.
#include <gtest/gtest.h>

#include "service/runtime/request_data.h"
#include "service/web/page_template.h"
#include "service/web/session_store.h"
#include "web_test_support.h"

namespace {

// Renders the main menu and small page templates directly, without a server or database, and
// compares the markup with exact expected text. The menu tests build request data whose session
// holds chosen permission flags, then read the labels back out of the HTML in order. The template
// tests write a header and a page into a temporary directory, point the request data at that
// environment, and check the text that replaces each placeholder.
std::vector<std::string> MenuLabels(const std::string& html) {
  std::vector<std::string> labels;
  size_t pos = 0;
  while ((pos = html.find("href=\"#\">", pos)) != std::string::npos) {
    // Skips the nine characters of href="#"> so that pos stands on the label's first letter; the
    // next search then starts past this match, which ends the loop.
    pos += 9;
    labels.push_back(html.substr(pos, html.find("</a>", pos) - pos));
  }
  return labels;
}

// Id 3 stands for a logged-in user. The flags go into the session, and a flag not listed is simply
// absent rather than set to false.
TRequestData LoggedIn(const std::vector<std::string>& flags) {
  TRequestData data;
  data.user.id = 3;
  data.user.usr = "kim";
  data.session = std::make_shared<WebSession>("s", SessionClient{"127.0.0.1", ""}, 300, 0);
  for (const std::string& flag : flags) data.session->Set(flag, true);
  return data;
}

TEST(MainMenuTest, EntriesFollowThePermissionFlags) {
  const std::vector<std::string> always = {"Project list", "Project browser", "Reports", "Statistics"};
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> labels;
  } cases[] = {
      {{}, always},
      {{"pm_root_readsp"}, {"Time spent", "Expenses", "Project list", "Project browser", "Reports", "Statistics"}},
      {{"pm_anyprj_book", "pm_spendings_page"},
       {"Spendings calendar", "Time spent", "Expenses", "Project list", "Project browser", "Reports", "Statistics"}},
      {{"pm_usrgrp_read"}, {"Project list", "Project browser", "Users", "Groups", "Reports", "Statistics"}},
      {{"pm_root_manage"}, {"Project list", "Project browser", "Reports", "Statistics", "System"}},
      {{"pm_fields_write"}, {"Project list", "Project browser", "Reports", "Statistics", "System"}},
      {{"pm_system_read"}, {"Project list", "Project browser", "Reports", "Statistics", "System"}},
      {{"pm_usrgrp_mgmt", "pm_anyprj_manage", "pm_anyuser_manager"}, always},
  };
  for (const Case& c : cases) {
    const TRequestData data = LoggedIn(c.flags);
    EXPECT_EQ(MenuLabels(WriteMainMenuHtml(data).str()), c.labels) << testing::PrintToString(c.flags);
  }
}

TEST(MainMenuTest, ExactMarkupAndNothingWhileNobodyIsLoggedIn) {
  TRequestData data = LoggedIn({});
  EXPECT_EQ(MenuItemHtml("stats", "Statistics").str(),
            "<div class=\"menuitem\"><a onclick=\"ToPart('stats'); return false;\" href=\"#\">Statistics</a></div>");
  const std::string menu = WriteMainMenuHtml(data).str();
  EXPECT_EQ(menu.rfind("<div class=\"menu\"><div class=\"menuheader\">MENU</div>", 0), 0u);
  // The closing tags are 4 + 6 + 6 = 16 characters, hence the offset from the end.
  EXPECT_EQ(menu.substr(menu.size() - 16), "</a></div></div>");
  EXPECT_EQ(menu.find('\n'), std::string::npos);
  // The session is still there; the user id of -1 alone empties the menu.
  data.user.id = -1;
  EXPECT_TRUE(WriteMainMenuHtml(data).empty());
}

class PageTemplateTest : public ::testing::Test {
 protected:
  TempDir dir;
  WebEnv env;
  TRequestData data;

  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "templates");
    env.templatesDir = dir.path() + "templates/";
    // The mixed case and the inner spaces are deliberate: names must match whatever their case and
    // padding.
    WriteFileBytes(dir.path() + "templates/header.htm", "<h><%product_name%>|<%PRODUCT_VERSION%>|<% login_name %>|<%messages%>|<%user_name%></h>");
    WriteFileBytes(dir.path() + "templates/p.htm",
                  "<%header%>#<%messages%>#<%login_name%>#<%vvv%>#<%product_name%> <%product_version%>#<%mainmenu%>");
    data.env = &env;
  }
};

TEST_F(PageTemplateTest, CommonValuesWithTheLoginNameAsText) {
  data.user.id = 4;
  data.user.usr = "<b>'x'&";
  data.user.name = "Ann <O'Neil>";
  data.AddMessage(3, Html::Literal("Access denied."));
  TemplateParser page = CreatePageTemplate(dir.path() + "templates/p.htm", data);
  page.SetValue("unknown", "ignored");  // silent: names the page lacks change nothing
  const std::string escaped = "&lt;b&gt;&#39;x&#39;&amp;";
  // The message shows up once, in the page; the header's own messages placeholder comes out empty,
  // hence the two adjacent bars. The menu is compared with its own renderer, so this checks only
  // where it lands.
  EXPECT_EQ(page.Output(),
            "<h>Merrow Plandoru|1.5.5|" + escaped + "||Ann &lt;O&#39;Neil&gt;</h>#<div class='msgbox_ERR'>Access denied.</div>#" + escaped +
                "#" + kVersionPrefix + "#Merrow Plandoru 1.5.5#" + WriteMainMenuHtml(data).str());
}

TEST_F(PageTemplateTest, MissingHeaderLeavesItEmptyButMissingPageRaises) {
  std::filesystem::remove(dir.path() + "templates/header.htm");
  data.user.id = -1;
  // Header, messages and login name are all empty, which leaves three bare separators before the
  // version prefix; the menu after the last one is empty too.
  EXPECT_EQ(CreatePageTemplate(dir.path() + "templates/p.htm", data).Output(),
            "###" + std::string(kVersionPrefix) + "#Merrow Plandoru 1.5.5#");
  try {
    CreatePageTemplate(dir.path() + "templates/none.htm", data);
    FAIL() << "a missing page template must raise";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + dir.path() + "templates/none.htm");
  }
}

}  // namespace
