#pragma once
// The data of the entry list pages ("time_entry_list", "cost_entry"): the
// paging values and the page browser (shared with the users page), the
// list's filter state. The rows are those of spending_rows.h.
#include <string>

#include "platform/http/html.h"
#include "platform/http/js_writer.h"

struct PagingData;
struct SpendingData;

// Rows a page shows when its size is unusable (0 or below -1).
constexpr int kDefaultPageSize = 15;

// "navdata": var startfrom = S;  var pagesize = N;
Js WritePagingJs(const PagingData& paging);

// "nav": first, previous, up to 4 pages before and 8 after the current one
// ("... " where pages are left out), next, last, and the page size chooser.
// The links call pagebrowse(start); start -1 asks for the last page.
Html WritePageBrowserHtml(const PagingData& paging);

// "spending_data", first part: au, userid, username, projectfilter,
// projectfiltername (only with a filter project), timerange, start_date,
// end_date, searchobj (one element per custom filter), sortkey, sortdir.
Js WriteSpendingFilterJs(const SpendingData& list);
