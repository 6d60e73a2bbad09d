// The statistics page's filter values and chart address. Ids are written in
// full everywhere, so the page script, the table and the chart always agree.
#include "service/stats/stat_page_values.h"

#include "service/runtime/web_format.h"

namespace {
std::string Flag(bool value) { return value ? "1" : "0"; }
}  // namespace

std::string StatisticsFilterJs(const StatData& data) {
  std::string js;
  js += "var gran = " + std::to_string(data.granularity) + ";\r\n";
  js += "var timerange = " + std::to_string(data.kind) + ";\r\n";
  js += "var start_date = \"" + DateToYmd(data.from) + "\";\r\n";
  js += "var end_date = \"" + DateToYmd(data.to) + "\";\r\n";
  js += "var filters = [" + std::to_string(data.projectId);
  for (std::size_t i = 0; i < data.categoryFilters.size(); ++i) {
    const bool set = i < data.categoryFilterSet.size() && data.categoryFilterSet[i];
    js += "," + (set ? std::to_string(data.categoryFilters[i]) : std::string("0"));
  }
  js += "];\r\n";
  js += "var fspl = " + std::to_string(data.splitBy) + ";\r\n";
  js += "var allusers = " + Flag(data.allUsers) + ";\r\n";
  js += "var filter_userid = " + std::to_string(data.userId) + ";\r\n";
  js += "var sptype = " + std::to_string(data.spendingType) + ";\r\n";
  js += "var timeconv = " + Flag(data.timeAsCost) + ";\r\n";
  js += "var calcfield = " + std::to_string(data.calcFieldId) + ";\r\n";
  js += "var verified = " + Flag(data.onlyAccepted) + ";\r\n";
  js += "var thegroups = [";
  for (std::size_t i = 0; i < data.groupings.size(); ++i) js += (i ? "," : "") + std::to_string(data.groupings[i]);
  js += "];\r\n";
  return js;
}

std::string StatisticsChartImgTag(const StatData& data, const std::vector<LogField>& enabledFields) {
  std::string tag = "<img alt=\"[Graph]\" src=\"?page=statsimg&amp;gran=" + std::to_string(data.granularity);
  tag += "&amp;range=" + std::to_string(data.kind);
  tag += "&amp;fspl=" + std::to_string(data.splitBy);
  tag += "&amp;prj=" + std::to_string(data.projectId);
  tag += "&amp;sd=" + DateToYmd(data.from);
  tag += "&amp;ed=" + DateToYmd(data.to);
  std::size_t k = 0;
  for (const LogField& field : enabledFields) {
    if (field.datatype != FieldType::List) continue;
    if (k < data.categoryFilterSet.size() && data.categoryFilterSet[k] && k < data.categoryFilters.size())
      tag += "&amp;f" + std::to_string(field.id) + "=" + std::to_string(data.categoryFilters[k]);
    ++k;
  }
  tag += "&amp;grp=";
  for (const std::int64_t code : data.groupings) tag += std::to_string(code) + ".";
  tag += "&amp;au=" + Flag(data.allUsers);
  tag += "&amp;u=" + std::to_string(data.userId);
  tag += "&amp;sptype=" + std::to_string(data.spendingType);
  tag += "&amp;tc=" + Flag(data.timeAsCost);
  tag += "&amp;cf=" + std::to_string(data.calcFieldId);
  tag += "&amp;vr=" + Flag(data.onlyAccepted);
  tag += "\" />";
  return tag;
}
