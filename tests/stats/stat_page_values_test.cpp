// The statistics page's filter block and the chart address it writes.
#include <gtest/gtest.h>

#include "platform/http/http_values.h"
#include "service/stats/stat_page_values.h"
#include "service/stats/stat_request.h"

namespace {

std::vector<LogField> ListFields(std::vector<std::int64_t> ids) {
  std::vector<LogField> fields;
  for (const std::int64_t id : ids) {
    LogField field;
    field.id = id;
    field.datatype = FieldType::List;
    fields.push_back(field);
  }
  return fields;
}

StatData Sample() {
  StatData data;
  data.granularity = 4;
  data.kind = 1;
  data.from = EncodeDate(2024, 3, 5);
  data.to = EncodeDate(2024, 12, 31);
  data.projectId = 17;
  data.categoryFilters = {8, -1};
  data.categoryFilterSet = {true, false};
  data.splitBy = -2;
  data.allUsers = false;
  data.userId = 5000000000;  // beyond 32 bits: written in full
  data.spendingType = -1;
  data.timeAsCost = true;
  data.calcFieldId = 0;
  data.onlyAccepted = true;
  data.groupings = {0, -2, -3};
  return data;
}

TEST(StatPageValuesTest, FilterBlock) {
  EXPECT_EQ(StatisticsFilterJs(Sample()).str(),
            "var gran = 4;\r\nvar timerange = 1;\r\nvar start_date = \"2024-3-5\";\r\n"
            "var end_date = \"2024-12-31\";\r\nvar filters = [17,8,0];\r\nvar fspl = -2;\r\n"
            "var allusers = 0;\r\nvar filter_userid = 5000000000;\r\nvar sptype = -1;\r\n"
            "var timeconv = 1;\r\nvar calcfield = 0;\r\nvar verified = 1;\r\nvar thegroups = [0,-2,-3];\r\n");
  StatData bare;
  bare.to = 0;
  const std::string js = StatisticsFilterJs(bare).str();
  EXPECT_NE(js.find("var start_date = \"1899-12-30\";"), std::string::npos);
  EXPECT_NE(js.find("var filters = [-1];"), std::string::npos);
  EXPECT_NE(js.find("var thegroups = [];"), std::string::npos);
}

TEST(StatPageValuesTest, ChartTagRepeatsTheRequest) {
  EXPECT_EQ(StatisticsChartImgTag(Sample(), ListFields({12, 9})).str(),
            "<img alt=\"[Graph]\" src=\"?page=statsimg&amp;gran=4&amp;range=1&amp;fspl=-2&amp;prj=17"
            "&amp;sd=2024-3-5&amp;ed=2024-12-31&amp;f12=8&amp;grp=0.-2.-3.&amp;au=0&amp;u=5000000000"
            "&amp;sptype=-1&amp;tc=1&amp;cf=0&amp;vr=1\" />");
  StatData none;
  none.to = 0;
  const std::string tag = StatisticsChartImgTag(none, {}).str();
  EXPECT_NE(tag.find("&amp;grp=&amp;au="), std::string::npos);
  EXPECT_NE(tag.find("&amp;ed=1899-12-30&amp;grp=&amp;au="), std::string::npos) << tag;
}

TEST(StatPageValuesTest, ChartReadsBackTheTagsRequest) {
  const StatData sent = Sample();
  const std::string tag = StatisticsChartImgTag(sent, ListFields({12, 9})).str();
  const std::size_t start = tag.find('?') + 1;
  std::string query = tag.substr(start, tag.rfind('"') - start);
  for (std::size_t at; (at = query.find("&amp;")) != std::string::npos;) query.replace(at, 5, "&");
  HttpValues params;
  params.AddText(query);
  StatData read;
  ReadStatisticsRequest(params, ListFields({12, 9}), StatPage::Chart, read);
  EXPECT_EQ(read.granularity, sent.granularity);
  EXPECT_EQ(read.from, sent.from);
  EXPECT_EQ(read.to, sent.to);
  EXPECT_EQ(read.projectId, sent.projectId);
  EXPECT_EQ(read.splitBy, sent.splitBy);
  EXPECT_EQ(read.categoryFilters, sent.categoryFilters);
  EXPECT_EQ(read.categoryFilterSet, sent.categoryFilterSet);
  EXPECT_EQ(read.userId, sent.userId);
  EXPECT_EQ(read.allUsers, sent.allUsers);
  EXPECT_EQ(read.spendingType, sent.spendingType);
  EXPECT_EQ(read.timeAsCost, sent.timeAsCost);
  EXPECT_EQ(read.onlyAccepted, sent.onlyAccepted);
  EXPECT_EQ(read.groupings, (std::vector<std::int64_t>{0}));  // the chart keeps the first grouping
}

}  // namespace
