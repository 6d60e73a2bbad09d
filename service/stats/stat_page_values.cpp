// The statistics page's filter values and chart address. Ids are written in
// full everywhere, so the page script, the table and the chart always agree.
#include "service/stats/stat_page_values.h"

#include "common/dates.h"

// Writes the request part of a statistics record back out in two forms: script variables for the
// page and the address of the chart image. Both walk the category filters by position, so their
// order must stay that of the enabled list fields. An unset filter is a 0 in the script but is
// left out of the address.
Js StatisticsFilterJs(const StatData& data) {
  // The project takes element 0, so category filter i ends up at element i + 1.
  std::vector<JsExpr> filters{JsExpr::Int(data.projectId)};
  for (std::size_t i = 0; i < data.categoryFilters.size(); ++i) {
    // A flag array shorter than the filters counts as unset for the rest. With project -1, filters
    // 5 and -1 and flags true and false, the script gets [-1, 5, 0].
    const bool set = i < data.categoryFilterSet.size() && data.categoryFilterSet[i];
    filters.push_back(JsExpr::Int(set ? data.categoryFilters[i] : 0));
  }
  std::vector<JsExpr> groups;
  for (const std::int64_t code : data.groupings) groups.push_back(JsExpr::Int(code));

  JsWriter js;
  js.Code("var gran = ").Value(JsExpr::Int(data.granularity)).Code(";\r\n");
  js.Code("var timerange = ").Value(JsExpr::Int(data.kind)).Code(";\r\n");
  js.Code("var start_date = ").Value(JsExpr::Str(DateToYmd(data.from))).Code(";\r\n");
  js.Code("var end_date = ").Value(JsExpr::Str(DateToYmd(data.to))).Code(";\r\n");
  js.Code("var filters = ").Value(JsExpr::Array(filters)).Code(";\r\n");
  js.Code("var fspl = ").Value(JsExpr::Int(data.splitBy)).Code(";\r\n");
  js.Code("var allusers = ").Value(JsExpr::Bool(data.allUsers)).Code(";\r\n");
  js.Code("var filter_userid = ").Value(JsExpr::Int(data.userId)).Code(";\r\n");
  js.Code("var sptype = ").Value(JsExpr::Int(data.spendingType)).Code(";\r\n");
  js.Code("var timeconv = ").Value(JsExpr::Bool(data.timeAsCost)).Code(";\r\n");
  js.Code("var calcfield = ").Value(JsExpr::Int(data.calcFieldId)).Code(";\r\n");
  js.Code("var verified = ").Value(JsExpr::Bool(data.onlyAccepted)).Code(";\r\n");
  js.Code("var thegroups = ").Value(JsExpr::Array(groups)).Code(";\r\n");
  return js.Done();
}

// The parameter names must match those ReadStatisticsRequest reads. Separators are written as
// &amp; because the address stands inside an HTML attribute.
Html StatisticsChartImgTag(const StatData& data, const std::vector<LogField>& enabledFields) {
  auto flag = [](bool value) { return Html::Number(value ? 1 : 0); };
  Html tag = Html::Literal("<img alt=\"[Graph]\" src=\"?page=statsimg&amp;gran=") + Html::Number(data.granularity);
  tag += Html::Literal("&amp;range=") + Html::Number(data.kind);
  tag += Html::Literal("&amp;fspl=") + Html::Number(data.splitBy);
  tag += Html::Literal("&amp;prj=") + Html::Number(data.projectId);
  tag += Html::Literal("&amp;sd=") + Html::Text(DateToYmd(data.from));
  tag += Html::Literal("&amp;ed=") + Html::Text(DateToYmd(data.to));
  std::size_t k = 0;
  for (const LogField& field : enabledFields) {
    if (field.datatype != FieldType::List) continue;
    // Leaving out an unset filter is enough, since the reader takes a missing parameter as -1 and
    // marks it unset again.
    if (k < data.categoryFilterSet.size() && data.categoryFilterSet[k] && k < data.categoryFilters.size())
      tag += Html::Literal("&amp;f") + Html::Number(field.id) + Html::Literal("=") + Html::Number(data.categoryFilters[k]);
    // Counts list fields only, and also those without a filter; otherwise later values would be
    // written under the wrong field id.
    ++k;
  }
  tag += Html::Literal("&amp;grp=");
  // Each code is followed by a dot, the last one included: -3 and 12 give "-3.12.".
  for (const std::int64_t code : data.groupings) tag += Html::Number(code) + Html::Literal(".");
  tag += Html::Literal("&amp;au=") + flag(data.allUsers);
  tag += Html::Literal("&amp;u=") + Html::Number(data.userId);
  tag += Html::Literal("&amp;sptype=") + Html::Number(data.spendingType);
  tag += Html::Literal("&amp;tc=") + flag(data.timeAsCost);
  tag += Html::Literal("&amp;cf=") + Html::Number(data.calcFieldId);
  tag += Html::Literal("&amp;vr=") + flag(data.onlyAccepted);
  tag += Html::Literal("\" />");
  return tag;
}
