/*
 * Renders the paging bar of an entry list as HTML, and its paging and filter state as script
 * variables. Positions are offsets of entries counted from 0, not page numbers, and a page size of
 * -1 puts the whole list on one page. The bar replaces unusable page sizes by the default, while
 * the script variables carry the size as it came.
 */
#include "service/web/data/entry_list_data.h"

#include "service/db/paging.h"
#include "service/db/project.h"
#include "service/db/spending.h"

namespace {

// The page browser divides by the page size: a size the list query never
// hands out (0, or below -1) is treated as the default before any division.
int UsablePageSize(int pageSize) { return pageSize == -1 || pageSize > 0 ? pageSize : kDefaultPageSize; }

Html BrowseLink(long long start, const Html& label) {
  return Html::Literal("<a class=\"pagebrowselink\" href=\"#\" onclick=\"pagebrowse(") + Html::Number(start) +
         Html::Literal(")\">") + label + Html::Literal("</a> ");
}

Html Inactive(const Html& label) {
  return Html::Literal("<span class=\"pagebrowseinact\">") + label + Html::Literal("</span> ");
}

}  // namespace

Js WritePagingJs(const PagingData& paging) {
  JsWriter js;
  js.Code("var startfrom = ").Value(JsExpr::Int(paging.start)).Code(";\r\n");
  js.Code("var pagesize = ").Value(JsExpr::Int(paging.pageSize)).Code(";\r\n");
  return js.Done();
}

Html WritePageBrowserHtml(const PagingData& paging) {
  // 64-bit arithmetic: start + size must not overflow for hand-made sizes.
  const long long size = UsablePageSize(paging.pageSize);
  const long long start = paging.start;
  const long long total = paging.total;
  // Rounds up: 101 entries at 25 a page give (101 + 24) / 25 = 5 pages. An empty list gives 0
  // pages, so the loop below writes no number.
  const long long pages = size == -1 ? 1 : (total + size - 1) / size;
  const long long current = size == -1 ? 0 : start / size;

  Html h = Html::Literal("<div class=\"pagebrowse\">");
  h += start != 0 ? BrowseLink(0, Html::Literal("|&lt;&lt;")) : Inactive(Html::Literal("|&lt;&lt;"));
  // With all entries on one page, any negative number will do to switch the link off. A start of
  // 10 at size 25 gives -15 and switches it off as well.
  const long long previous = size == -1 ? -100 : start - size;
  h += previous >= 0 ? BrowseLink(previous, Html::Literal("|&lt;")) : Inactive(Html::Literal("|&lt;"));

  // Shows at most four pages before the current one and eight after it. With 30 pages and current
  // = 10, first is 6 and last is 18, so the bar reads 7 to 19 with dots on both sides.
  long long first = 0, last = pages - 1;
  bool trailingDots = false;
  if (current - 4 > 0) {
    first = current - 4;
    h += Html::Literal("... ");
  }
  if (current + 8 < last) {
    last = current + 8;
    trailingDots = true;
  }
  // The size -1 must not be used as a factor; with step 0 the single page links to offset 0.
  const long long step = size == -1 ? 0 : size;
  for (long long i = first; i <= last; ++i) {
    h += Html::Literal("<a class=\"");
    // Only an exact page start is marked: at size 25, a start of 10 marks no page as active.
    h += i * step == start ? Html::Literal("pagebrowseactive") : Html::Literal("pagebrowselink");
    h += Html::Literal("\" href=\"#\" onclick=\"pagebrowse(") + Html::Number(i * step) +
         Html::Literal("); return false;\">") + Html::Number(i + 1) + Html::Literal("</a> ");
  }
  if (trailingDots) h += Html::Literal("... ");

  // For 101 entries at size 25, start 75 gives 100 / 25 = 4, not above 4, so the link leads to
  // 100. From start 100 the result is 5 and the link is off.
  const bool noNext = size == -1 ? true : (start + size) / size > pages - 1;
  h += noNext ? Inactive(Html::Literal("&gt;|")) : BrowseLink(start + size, Html::Literal("&gt;|"));
  // Without the test for 0 pages, an empty list would get a link, as (0 - 1) * step differs from
  // the start.
  const bool hasLast = (pages - 1) * step != start && pages != 0;
  // The link passes -1 for the last page instead of its offset.
  h += hasLast ? BrowseLink(-1, Html::Literal("&gt;&gt;|")) : Inactive(Html::Literal("&gt;&gt;|"));
  h += Html::Literal(
      "<select class=\"PageSizeSelect\"><option>15</option><option>25</option><option>50</option>"
      "<option>100</option><option>all</option></select></div>");
  return h;
}

Js WriteSpendingFilterJs(const SpendingData& list) {
  JsWriter js;
  js.Code("var au=").Value(JsExpr::Bool(list.allUsers)).Code(";");
  js.Code("var userid=").Value(JsExpr::Int(list.userId)).Code(";");
  js.Code("var username=").Value(JsExpr::Str(list.userName)).Code(";");
  js.Code("var projectfilter=").Value(JsExpr::Int(list.projectFilter)).Code(";");
  if (list.project) js.Code("projectfiltername=").Value(JsExpr::Str(list.project->name)).Code(";");
  js.Code("var timerange = ").Value(JsExpr::Int(list.kind)).Code(";\r\n");
  js.Code("var start_date = ").Value(JsExpr::Str(DateToYmd(list.from))).Code(";\r\n");
  js.Code("var end_date = ").Value(JsExpr::Str(DateToYmd(list.to))).Code(";\r\n");
  js.Code("var searchobj = [\r\n");
  bool first = true;
  for (const LogFieldData& filter : list.customFilters) {
    if (!first) js.Code(",");
    first = false;
    // Each filter yields one element, null for types other than list and text, so that the
    // positions in searchobj match those of the filters.
    if (filter.datatype == FieldType::List) js.Value(JsExpr::Int(filter.id));
    else if (filter.datatype == FieldType::Text) js.Value(JsExpr::Str(filter.text));
    else js.Value(JsExpr::Null());
  }
  js.Code("];\r\n");
  // The list query leaves only keys of its own list here; escaped all the same.
  js.Code("var sortkey = ").Value(JsExpr::Str(list.sortKey)).Code(";");
  // The constants are written as bare YUI names, not as strings, so that library must be loaded
  // before this script runs.
  if (list.sortDir != 0) js.Code("var sortdir = YAHOO.widget.DataTable.CLASS_ASC;\r\n");
  else js.Code("var sortdir = YAHOO.widget.DataTable.CLASS_DESC;\r\n");
  return js.Done();
}
