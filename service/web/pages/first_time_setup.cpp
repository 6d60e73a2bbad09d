// The first-time set-up ("init"): ends the first-time state of a new
// database, loading the sample data first unless "sample" is 0.
#include "common/numbers.h"
#include "service/db/connection.h"
#include "service/db/result_codes.h"
#include "service/db/setting_names.h"
#include "service/runtime/request_data.h"
#include "service/web/web_tables.h"

namespace {

std::string SampleDataPath(const WebRequest& request) {
  return request.Env().programDir + "../stdata/sampledata.sql";
}

int InitAction(WebRequest& request) {
  QuillbookDbConnection& db = request.db;
  // A first look on the stored settings, so that "sample" stays unread (and
  // in the redirect) when there is nothing to do. The write transaction
  // judges again: two clicks, or a second connection with older settings,
  // never load the sample data twice.
  db.LoadConfigs();
  if (StrToInt64Def(request.Config(Setting::InitDone), 0) != 0) return ResultCode::Ok;
  if (StrToInt64Def(request.Config(Setting::Version), 0) < kFirstVersionWithSetUp) return ResultCode::Ok;
  if (request.CurrentUser().id != db.GetUndeletableUserId()) return ResultCode::Ok;

  const std::int64_t sample = request.IntDef("sample", 1);
  // Also after a failed load the set-up is over; the load's code is reported.
  return db.FinishFirstTimeSetUp(sample != 0 ? SampleDataPath(request) : std::string());
}

}  // namespace

void AddFirstTimeArea(WebTables& tables) {
  tables.AddAction("init", InitAction,
                   Needs::AnyUser("does nothing unless the super administrator ends the first-time state"));
}
