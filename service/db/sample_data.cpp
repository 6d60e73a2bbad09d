// Demonstration data for a new installation: an SQL script of the
// installation, moved forward in whole weeks so that its entries, sheets,
// due dates and notes lie in the weeks up to today.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "connection.h"
#include "service/db/configured_formats.h"
#include "service/db/setting_names.h"

namespace {

// The Monday the script's dates are written around: 2010-11-29.
constexpr double kSampleReferenceDate = 40511;


// Blanks and control characters go at both ends.
std::string Trimmed(std::string_view line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) <= ' ') --end;
  return std::string(line.substr(begin, end - begin));
}

std::string ReadScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Cannot read file " + path);
  std::string result = text.str();
  // An editor may have saved the script with a byte-order mark.
  if (result.rfind("\xEF\xBB\xBF", 0) == 0) result.erase(0, 3);
  return result;
}

// Whole weeks from the reference date to now, toward zero, so every date
// keeps its weekday.
std::int64_t SampleDateShift(TDateTime now) {
  const auto days = static_cast<std::int64_t>(now - kSampleReferenceDate);
  return days / 7 * 7;
}

}  // namespace

void QuillbookDbConnection::LoadSampleDataRows(const std::string& path) {
  const std::string script = ReadScript(path);
  for (const std::string_view raw : SplitLines(script)) {
    const std::string line = Trimmed(raw);
    if (line.empty() || line.rfind("--", 0) == 0) continue;
    ExecOrThrow(line);
  }
  const std::string shift = std::to_string(SampleDateShift(AppNow()));
  ExecOrThrow("UPDATE spendings SET date=date+" + shift);
  ExecOrThrow("UPDATE spendingsheets SET date=date+" + shift);
  ExecOrThrow("UPDATE projects SET due_date=due_date+" + shift + " WHERE due_date IS NOT NULL");
  ExecOrThrow("UPDATE projectnotes SET date=date+" + shift);
  CheckConsistency(true, false);
}

int QuillbookDbConnection::LoadSampleData(const std::string& path) {
  return RunWrite([&] {
    LoadSampleDataRows(path);
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::FinishFirstTimeSetUp(const std::string& sampleScript) {
  return RunWrite([&]() -> int {
    auto setting = [this](SettingName name) { return StrToInt64Def(ConfigValue(this, name), 0); };
    // A second click, or one on another connection, finds the set-up done.
    if (setting(Setting::InitDone) != 0 || setting(Setting::Version) < kFirstVersionWithSetUp) return ResultCode::Ok;
    if (currentUser == nullptr || currentUser->id != GetUndeletableUserId()) return ResultCode::Ok;
    int loaded = ResultCode::Ok;
    if (!sampleScript.empty()) {
      ExecOrThrow("SAVEPOINT sample_data");
      try {
        LoadSampleDataRows(sampleScript);
        ExecOrThrow("RELEASE sample_data");
      } catch (const std::exception&) {
        loaded = ResultOfCurrentException(logCallback);
        ExecOrThrow("ROLLBACK TO sample_data");
        ExecOrThrow("RELEASE sample_data");
      }
    }
    SaveConfigsRows({{Setting::InitDone.Text(), "1"}});
    return loaded;
  });
}
