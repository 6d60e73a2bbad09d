// Reading the statistics request: the parameters arrive as the page's form
// (or the chart's image address) wrote them; anything that is not a number
// falls back to the page's default, so a hand-edited address never fails
// except on an impossible date.
#include "service/stats/stat_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/http/http_values.h"
#include "service/stats/request_numbers.h"
#include "platform/http/url_coding.h"
#include "service/db/report_period.h"

namespace {

TDateTime DateOr(const HttpValues& params, const char* name, TDateTime defaultValue) {
  return ParseYmd(URL_Decode(params.GetValue(name)), defaultValue);
}

}  // namespace

void ReadStatisticsRequest(const HttpValues& params, const std::vector<LogField>& enabledFields, StatPage page,
                           StatData& data) {
  const bool table = page == StatPage::Table;
  data.granularity = static_cast<std::int8_t>(IntegerOr<std::int32_t>(params, "gran", table ? 3 : 0));
  data.kind = static_cast<std::int8_t>(IntegerOr<std::int32_t>(params, "range", table ? 2 : 7));
  data.from = DateOr(params, "sd", 0);
  data.to = DateOr(params, "ed", FarFutureDate);
  data.projectId = IntegerOr<std::int64_t>(params, "prj", -1);
  data.splitBy = IntegerOr<std::int32_t>(params, "fspl", table ? 0 : -1);

  data.categoryFilters.clear();
  data.categoryFilterSet.clear();
  for (const LogField& field : enabledFields) {
    if (field.datatype != FieldType::List) continue;
    const std::string name = "f" + std::to_string(field.id);
    const std::int64_t category = IntegerOr<std::int64_t>(params, name.c_str(), -1);
    data.categoryFilters.push_back(category);
    data.categoryFilterSet.push_back(category != -1);
  }

  data.groupings.clear();
  if (!table) {
    ParseIdList(params.GetValue("grp"), data.groupings);
    if (data.groupings.size() > 1) data.groupings.resize(1);
  }

  const std::int32_t allUsers = IntegerOr<std::int32_t>(params, "au", 1);
  data.allUsers = table ? allUsers == 1 : allUsers != 0;
  // Read in full: a user id beyond 32 bits must not silently become "me".
  data.userId = IntegerOr<std::int64_t>(params, "u", -1);
  data.onlyAccepted = IntegerOr<std::int32_t>(params, "vr", 0) != 0;
  data.calcFieldId = IntegerOr<std::int64_t>(params, "cf", table ? -1 : 0);
  data.timeAsCost = IntegerOr<std::int32_t>(params, "tc", 0) != 0;
  data.spendingType = IntegerOr<std::int32_t>(params, "sptype", 1);

  if (table) {
    std::string grp = params.GetValue("grp");
    if (grp.empty()) grp = "-3.";
    std::vector<std::int64_t> codes;
    ParseIdList(grp, codes);
    // Each 0 stands for "lvl" project levels; bounded, since every level is
    // one element of every result key.
    const int levels = std::clamp(IntegerOr<std::int32_t>(params, "lvl", 1), 0, kMaxProjectLevels);
    for (const std::int64_t code : codes) {
      const std::size_t copies = code == StatCode::Project ? static_cast<std::size_t>(levels) : 1;
      for (std::size_t i = 0; i < copies && data.groupings.size() < kMaxGroupings; ++i) data.groupings.push_back(code);
    }
  }

  ReportPeriodBounds(data);
}

bool StatisticsQueryWanted(const StatData& data, StatPage page) {
  return page == StatPage::Table ? data.calcFieldId != -1 : data.granularity != 0;
}
