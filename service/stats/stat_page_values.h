#pragma once
// What the statistics page writes from its request: the filter state for the
// page's script, and the chart's image tag that repeats the request.
#include <vector>

#include "platform/http/html.h"
#include "platform/http/js_writer.h"
#include "service/db/log_field.h"
#include "service/db/stat_data.h"

// "var gran = 3;" ... "var thegroups = [-3];", one declaration a line (CR LF).
Js StatisticsFilterJs(const StatData& data);
// "<img alt="[Graph]" src="?page=statsimg&amp;gran=..." />" with every
// statistics parameter; enabledFields gives the list fields' ids in the
// order of the record's category filters.
Html StatisticsChartImgTag(const StatData& data, const std::vector<LogField>& enabledFields);
