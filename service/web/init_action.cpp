// The first-time set-up ("init"): ends the first-time state of a new
// database, loading the sample data first unless "sample" is 0.
#include <mutex>

#include "common/numbers.h"
#include "common/program_dir.h"
#include "service/db/connection.h"
#include "service/runtime/quillbook_dm.h"
#include "service/runtime/request_data.h"
#include "service/web/web_tables.h"

namespace {

std::string SampleDataPath(const WebRequest& request) {
  const std::string programDir = request.data.module ? request.data.module->programDir : ProgramDir();
  return programDir + "../stdata/sampledata.sql";
}

void InitAction(WebRequest& request) {
  // Two clicks, or a second pooled connection whose settings cache is older
  // than the finished set-up, must not load the sample data twice: one set-up
  // at a time, each judged on the settings as they are stored now.
  static std::mutex setUpLock;
  std::lock_guard<std::mutex> guard(setUpLock);
  QuillbookDbConnection& db = request.db;
  db.LoadConfigs();
  if (StrToInt64Def(request.Config("InitDone"), 0) != 0) return;
  if (StrToInt64Def(request.Config("Version"), 0) < 140) return;
  if (request.data.user.id != db.GetUndeletableUserId()) return;

  const std::int64_t sample = request.IntDef("sample", 1);
  if (sample != 0) request.Report(db.LoadSampleData(SampleDataPath(request)));
  // Also after a failed load: its message stays, and the set-up is over.
  request.Report(db.SaveConfigs({{"InitDone", "1"}}));
}

}  // namespace

void AddInitAction(ActionTable& actions) { actions["init"] = InitAction; }
