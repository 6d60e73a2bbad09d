// The database download of the System page where the data folder has no
// room for the copy it sends.
#include <gtest/gtest.h>

#include <regex>

#include "tests/common/small_file_system.h"
#include "web_test_support.h"

namespace {

// The System page says that there is no room for the copy, with how much it
// needs and how much is free, instead of an error code; nothing of the copy
// (neither the file nor a journal beside it) stays in the folder.
TEST(DatabaseDownloadTest, WithoutRoomForTheCopyTheSystemPageSaysSo) {
  TempDir data;
  const std::string seen = RunOnSmallFileSystem(data.path(), 64 * 1024, [&] {
    WebEnvironment env;
    Browser admin{env};
    if (admin.Login("admin", "qurbexo").status != 303 || admin.Post("act=init&sample=0").status != 303) {
      return std::string("no administrator");
    }
    env.module->webEnv.dataDir = data.path();
    const Answer answer = admin.Get("/?page=system&do=backup");
    std::string seen = std::to_string(answer.status) + " [" + answer.reply.GetHeader("Content-Disposition") + "] ";
    const size_t box = answer.body.find("<div class='msgbox_");
    if (box != std::string::npos) seen += answer.body.substr(box, answer.body.find("</div>", box) - box);
    if (answer.body.find("<h1>System</h1>") != std::string::npos) seen += "; the System page";
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
      seen += "; left: " + entry.path().filename().string();
    }
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_TRUE(std::regex_match(
      seen, std::regex("200 \\[\\] <div class='msgbox_ERR'>No room for the database copy: the copy needs .*, 144 KB "
                       "of it kept for the logs, and .* has 64 KB free \\([0-9]+ KB too little\\)\\. Free some "
                       "room there and download it again\\.; the System page")))
      << seen;
}

}  // namespace
