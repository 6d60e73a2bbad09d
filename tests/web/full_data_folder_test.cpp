// A booking or a new project while the data folder is full: the answer says
// so beside the code's own text, nothing typed is lost, and the writes go
// through again once room is freed.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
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
// project browser: the session keeps every field of the form as posted for
// it, and the form shows them with why; saved once there is room, it lands
// on the browser as before.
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
    const size_t typed = shown.body.find("var refusedform = ");
    seen += typed == std::string::npos ? "; no form kept"
                                       : "; " + shown.body.substr(typed, shown.body.find(";\r\n", typed) - typed);
    std::filesystem::remove(filler);
    seen += "; room again: " + target(admin.Post(form));
    seen += ", projects so named " + env.SqlText("SELECT COUNT(*) FROM projects WHERE name = 'Harbor pilot & co'");
    return seen;
  });
  if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(seen,
            "refused: /?page=newproject&sel=; the new project's form "
            "with <div class='msgbox_ERR'>A database error occured.</div><div class='msgbox_ERR'>The data folder of "
            "the service is full: nothing was saved. It works again as soon as some room is freed there.</div>; "
            "var refusedform = [[\"name\",\"Harbor pilot & co\"],[\"parent\",\"-1\"],[\"status\",\"3\"],"
            "[\"prio\",\"2\"],[\"due\",\"2030-02-01\"],[\"progress\",\"10\"],[\"work\",\"12.5\"],"
            "[\"enabled\",\"1\"],[\"descr\",\"Line one\\r\\nline two\"]]; "
            "room again: /?page=projects&sel=, projects so named 1");
}

// The frames of a database's log (4 KB pages), by the size of its file.
uintmax_t LogFrames(const std::string& database) {
  struct stat log;
  return ::stat((database + "-wal").c_str(), &log) == 0 && log.st_size > 32 ? (log.st_size - 32) / (4096 + 24) : 0;
}

// The entries of a booking's day that an opening finds in a copy of the
// database and its log without the log's index, which it rebuilds from the
// log: what a later start finds, whatever the service had said.
std::string EntriesFoundInCopy(const std::string& database, const std::string& folder, const std::string& date) {
  for (const char* suffix : {"", "-wal"}) {
    std::filesystem::copy_file(database + suffix, folder + "copy.db" + suffix,
                               std::filesystem::copy_options::overwrite_existing);
  }
  sqlite3* db = nullptr;
  std::string found = "unreadable";
  sqlite3_stmt* count = nullptr;
  if (sqlite3_open((folder + "copy.db").c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM spendings WHERE date=julianday('" + date + "')-2415018.5").c_str(),
                         -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    found = std::to_string(sqlite3_column_int(count, 0));
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(folder + "copy.db" + suffix);
  return found;
}

// The log's index grows by blocks of 32 KB, each for 4,096 pages of the log.
// A booking at the end of a block, with an outside reader holding a
// snapshot (the log cannot start again), on a folder with room for the
// booking's pages but not for another block. Either the index had the room
// ready before the booking began, and it is saved; or it is refused before
// anything of it reaches the log, with the full-folder sentence, and no
// later opening finds it (SQLite writes a commit into the log before it
// indexes it); once room is freed, it is saved.
TEST(FullDataFolder, ABookingAtTheEndOfABlockOfTheLogIndexIsSavedOrRefusedAsFullWithoutTrace) {
  const struct {
    const char* what;
    uintmax_t logFramesAfterCrossing;  // the booking crosses into the next block when 0
    const char* seen;
  } cases[] = {
      {"the booking crosses into the next block", 0, "saved; found 1; room again: saved"},
      {"the first booking in a block", 8,
       "\"A database error occured. The data folder of the service is full: nothing was saved. It works again as soon "
       "as some room is freed there.\"; found 0; room again: saved"},
  };
  for (const auto& c : cases) {
    TempDir data;
    TempDir elsewhere;
    const std::string seen = RunOnSmallFileSystem(data.path(), 32 << 20, [&] {
      WebEnvironment env;
      const std::string database = data.path() + "quillbook.db";
      env.module->pool->SetPath(database);
      Browser user{env};
      if (user.Login("user1", "lodvyk").status != 303) return std::string("not logged in");
      int week = 0;
      std::string date;
      const auto book = [&] {
        char day[16];
        std::snprintf(day, sizeof day, "2030-%02d-%02d", 1 + week / 4, 7 + 7 * (week % 4));
        ++week;
        date = day;
        const std::string result = ActionResult(
            user.Post("async=1&page=spendings_weekly&act=add_spending&sptype=1&amount=1&project=1&date=" + date)
                .body);
        return result == "\"\"" ? std::string("saved") : result;
      };
      if (book() != "saved") return std::string("no booking");
      sqlite3* reader = nullptr;
      sqlite3* writer = nullptr;
      sqlite3_open(database.c_str(), &reader);
      sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM spendings;", nullptr, nullptr, nullptr);
      const uintmax_t before = LogFrames(database);
      if (book() != "saved") return std::string("no second booking");
      const uintmax_t bookingFrames = LogFrames(database) - before;
      // Pages of a table of its own, written from outside up to the end of
      // the first block (4,062 frames), or a few frames past it.
      sqlite3_open(database.c_str(), &writer);
      sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; CREATE TABLE pad(x)", nullptr, nullptr, nullptr);
      const uintmax_t target = c.logFramesAfterCrossing > 0 ? 4062 + c.logFramesAfterCrossing : 4062 - bookingFrames + 1;
      sqlite3_exec(writer, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                            std::to_string(target - LogFrames(database) - 20) + ") INSERT INTO pad SELECT zeroblob(3900) FROM n")
                               .c_str(),
                   nullptr, nullptr, nullptr);
      while (LogFrames(database) < target) {
        sqlite3_exec(writer, "INSERT INTO pad VALUES(zeroblob(3900))", nullptr, nullptr, nullptr);
      }
      const uintmax_t frames = LogFrames(database);
      if (c.logFramesAfterCrossing == 0 ? frames > 4062 || frames + bookingFrames <= 4062 : frames <= 4062) {
        return "the log is at " + std::to_string(frames) + " frames, a booking takes " + std::to_string(bookingFrames);
      }
      // Room for the booking's pages and half a block of the index.
      const std::string filler = data.path() + "filler";
      const uintmax_t room = (bookingFrames * (4096 + 24) + 4095) / 4096 * 4096 + 16384;
      WriteFileBytes(filler, std::string(std::filesystem::space(data.path()).available - room, '\0'));
      std::string seen = book();
      const std::string refusedDate = date;
      seen += "; found " + EntriesFoundInCopy(database, elsewhere.path(), refusedDate);
      std::filesystem::remove(filler);
      seen += "; room again: " + book();
      sqlite3_close(writer);
      sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
      return seen;
    });
    if (seen.empty()) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(seen, c.seen) << c.what;
  }
}

}  // namespace
