// A booking or a new project while the data folder is full: the answer says
// so beside the code's own text, nothing typed is lost, and the writes go
// through again once room is freed.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/small_file_system.h"
#include "web_test_support.h"

namespace {

// The result text of a reply in the background.
std::string ActionResult(const std::string& reply) {
  const size_t at = reply.find("\"actres\":");
  return at == std::string::npos ? "none" : reply.substr(at + 9, reply.find('}', at) - at - 9);
}

// Every message box of a page, one after the other.
std::string MessageBoxes(const std::string& page) {
  std::string boxes;
  for (size_t at = page.find("<div class='msgbox_"); at != std::string::npos;
       at = page.find("<div class='msgbox_", at + 1)) {
    boxes += page.substr(at, page.find("</div>", at) + 6 - at);
  }
  return boxes;
}

TEST(FullDataFolder, ABookingSaysTheFolderIsFullAndWorksAgainOnceRoomIsFreed) {
  TempDir data;
  const std::string seen = RunOnSmallFileSystem(data.path(), 8 << 20, [&] {
    WebEnvironment env;
    env.module->pool->SetPath(data.path() + "quillbook.db");
    Browser user{env};
    if (user.Login("user1", "lodvyk").status != 303) return std::string("not logged in");
    const auto book = [&](const std::string& date, bool async) {
      return user.Post(std::string(async ? "async=1&" : "") +
                       "page=spendings_weekly&act=add_spending&sptype=1&amount=1&project=1&date=" + date);
    };
    if (ActionResult(book("2030-01-07", true).body) != "\"\"") return std::string("no booking");
    const std::string filler = data.path() + "filler";
    WriteFileBytes(filler, std::string(std::filesystem::space(data.path()).available, '\0'));
    std::string seen = "in the background: " + ActionResult(book("2030-01-08", true).body);
    seen += "; as a form: " + MessageBoxes(user.Follow(book("2030-01-09", false)).body);
    std::filesystem::remove(filler);
    seen += "; room again: " + ActionResult(book("2030-01-10", true).body);
    seen += ", entries " + env.SqlText("SELECT COUNT(*) FROM spendings");
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  const std::string full = "The data folder of the service is full: nothing was saved. It works again as soon as "
                           "some room is freed there.";
  EXPECT_EQ(seen, "in the background: \"A database error occured. " + full +
                      "\"; as a form: <div class='msgbox_ERR'>A database error occured.</div><div "
                      "class='msgbox_ERR'>" + full + "</div>; room again: \"\", entries 2");
}

// A new project refused for want of room goes back to its form, not to the
// project browser: the redirect carries every field of the form as posted,
// and the form shows with why; saved once there is room, it lands on the
// browser as before.
TEST(FullDataFolder, ARefusedNewProjectComesBackToItsFormWithWhatWasTyped) {
  TempDir data;
  const std::string seen = RunOnSmallFileSystem(data.path(), 8 << 20, [&] {
    WebEnvironment env;
    env.module->pool->SetPath(data.path() + "quillbook.db");
    Browser admin{env};
    if (admin.Login("admin", "qurbexo").status != 303 || admin.Post("act=init&sample=0").status != 303) {
      return std::string("no administrator");
    }
    // As the form posts it (its "page" and "enabled" twice, the second one counting).
    const std::string form =
        "page=newproject&page=projects&act=add_project&name=Harbor+pilot+%26+co&parent=-1&status=3&prio=2"
        "&due=2030-02-01&progress=10&work=12.5&enabled=0&enabled=1&descr=Line+one%0D%0Aline+two&sel=";
    // Where a redirect goes, without the scheme and host.
    const auto target = [](const Answer& answer) { return answer.location.substr(answer.location.find("/?")); };
    const std::string filler = data.path() + "filler";
    WriteFileBytes(filler, std::string(std::filesystem::space(data.path()).available, '\0'));
    const Answer refused = admin.Post(form);
    std::string seen = "refused: " + target(refused);
    const Answer shown = admin.Follow(refused);
    seen += Has(shown.body, "<form method=\"post\" action=\"/\" id=\"project-form\"") &&
                    Has(shown.body, "var theprj = null;")
                ? "; the new project's form with "
                : "; another page with ";
    seen += MessageBoxes(shown.body);
    std::filesystem::remove(filler);
    seen += "; room again: " + target(admin.Post(form));
    seen += ", projects so named " + env.SqlText("SELECT COUNT(*) FROM projects WHERE name = 'Harbor pilot & co'");
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(seen,
            "refused: /?page=newproject&name=Harbor%2Bpilot%2B%2526%2Bco&parent=-1&status=3&prio=2&due=2030-02-01"
            "&progress=10&work=12.5&enabled=1&descr=Line%2Bone%250D%250Aline%2Btwo&sel=; the new project's form "
            "with <div class='msgbox_ERR'>A database error occured.</div><div class='msgbox_ERR'>The data folder of "
            "the service is full: nothing was saved. It works again as soon as some room is freed there.</div>; "
            "room again: /?page=projects&sel=, projects so named 1");
}

}  // namespace
