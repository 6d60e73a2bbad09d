/* Plandoru: the statistics page (stats.htm).
 *
 * The page receives "fields", "trees" (tree_arrs), "config" and "statinfo":
 *   gran, timerange, start_date, end_date, filters [project, one category a
 *   list field (0 none)], fspl, allusers, filter_userid, sptype, timeconv,
 *   calcfield, verified, thegroups [codes], only_enabled, userlist.
 * The form is turned into the page's address (every setting is a
 * parameter), so a table, a chart or a download of the same statistics is
 * one link. Grouping codes: -3 period, 0 project level, -2 user, a list
 * field's id its categories. User text reaches the page only through
 * textContent.
 */
"use strict";

var Stats = { listFields: [], numberFields: [] };

function StatsById(id) { return document.getElementById(id); }

/* The rows and columns one can choose: period, project, user and the list fields. */
function StatsDimensions(withPeriod) {
  var result = [];
  if (withPeriod) result.push([-3, "Period"]);
  result.push([0, "Project"], [-2, "User"]);
  for (var i = 0; i < Stats.listFields.length; i++) result.push([Stats.listFields[i].id, Stats.listFields[i].name]);
  return result;
}

function StatsFillOptions(select, options, chosen) {
  while (select.firstChild) select.removeChild(select.firstChild);
  for (var i = 0; i < options.length; i++)
    select.appendChild(el("option", { value: String(options[i][0]), text: options[i][1] }));
  ListSelectValue(select, chosen, String(chosen));
}

/* thegroups with every project level folded into one 0 and its level count. */
function StatsGroupLayout() {
  var groups = window.thegroups || [];
  var codes = [];
  var levels = 1;
  for (var i = 0; i < groups.length; i++) {
    if (groups[i] === 0 && codes.length && codes[codes.length - 1] === 0) { levels++; continue; }
    codes.push(groups[i]);
  }
  return { first: codes.length ? codes[0] : -3, second: codes.length > 1 ? codes[1] : null, levels: levels };
}

function StatsBuildForm() {
  var all = window.fields || [];
  for (var i = 0; i < all.length; i++) {
    if (!all[i].enabled) continue;
    if (all[i].datatype === 2) Stats.listFields.push(all[i]);
    if (all[i].datatype === 1) Stats.numberFields.push(all[i]);
  }

  ListSelectValue(StatsById("s-sptype"), window.sptype, String(window.sptype));
  var calc = [[0, "Amount"]];
  for (var n = 0; n < Stats.numberFields.length; n++) calc.push([Stats.numberFields[n].id, Stats.numberFields[n].name]);
  StatsFillOptions(StatsById("s-cf"), calc, window.calcfield > 0 ? window.calcfield : 0);
  StatsById("s-tc").checked = window.timeconv === 1;
  StatsById("s-vr").checked = window.verified === 1;

  var range = StatsById("s-range");
  ListFillPeriods(range, window.timerange);
  /* A preset's own bounds are a good start for a range of one's own. */
  var bounded = window.timerange !== 2 && window.timerange !== 0;
  StatsById("s-sd").value = bounded ? ListDateInput(window.start_date) : "";
  StatsById("s-ed").value = bounded ? ListDateInput(window.end_date) : "";
  ListBindPeriod(range, StatsById("s-dates"));
  ListSelectValue(StatsById("s-gran"), window.gran, String(window.gran));

  var layout = StatsGroupLayout();
  StatsFillOptions(StatsById("s-grp1"), StatsDimensions(true), layout.first);
  StatsFillOptions(StatsById("s-grp2"), [["", "(nothing)"]].concat(StatsDimensions(true)),
                   layout.second === null ? "" : layout.second);
  ListSelectValue(StatsById("s-lvl"), layout.levels, String(layout.levels));
  StatsFillOptions(StatsById("s-fspl"), [[-1, "(one column)"], [0, "Sub-projects"], [-2, "Users"]].concat(
      Stats.listFields.map(function (f) { return [f.id, f.name]; })), window.fspl);
  StatsById("s-grp1").addEventListener("change", StatsSyncLevels);
  StatsById("s-grp2").addEventListener("change", StatsSyncLevels);
  StatsSyncLevels();

  var filters = window.filters || [-1];
  var prj = StatsById("s-prj");
  ListFillTreeSelect(prj, TreeOfField(0), "All projects", -1);
  ListSelectValue(prj, filters[0], "(" + filters[0] + ")");
  var box = StatsById("s-categories");
  for (var c = 0; c < Stats.listFields.length; c++) {
    var field = Stats.listFields[c];
    var select = el("select", { id: "s-f" + field.id, "data-field": String(field.id) });
    ListFillTreeSelect(select, TreeOfField(field.id), "Any", -1);
    var chosen = filters[c + 1];
    if (chosen) ListSelectValue(select, chosen, "(" + chosen + ")");
    box.appendChild(el("label", { className: "filter-item" }, [el("span", { text: field.name }), select]));
  }

  var users = [["all", "Everybody"], ["me", "Only mine"]];
  var list = window.userlist || [];
  for (var u = 0; u < list.length; u++) users.push(["u" + list[u].id, list[u].name || String(list[u].id)]);
  var who = window.filter_userid !== -1 ? "u" + window.filter_userid : (window.allusers === 1 ? "all" : "me");
  StatsFillOptions(StatsById("s-user"), users, who);

  var form = StatsById("stats-form");
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var submitter = event.submitter;
    var format = submitter && submitter.getAttribute("data-format") ? submitter.getAttribute("data-format") : "";
    window.location.href = PageUrl(StatsParams(format));
  });
}

function StatsSyncLevels() {
  var usesProject = StatsById("s-grp1").value === "0" || StatsById("s-grp2").value === "0";
  StatsById("s-lvl-box").hidden = !usesProject;
}

/* The parameters of the statistics the form describes; cf is always sent,
 * because without it the service counts nothing. */
function StatsParams(format) {
  var params = { page: "stats", cf: StatsById("s-cf").value, sptype: StatsById("s-sptype").value };
  params.tc = StatsById("s-tc").checked ? "1" : "0";
  params.vr = StatsById("s-vr").checked ? "1" : "0";
  params.range = StatsById("s-range").value;
  if (params.range === "1") {
    params.sd = StatsById("s-sd").value;
    params.ed = StatsById("s-ed").value;
  }
  params.gran = StatsById("s-gran").value;
  var grp = StatsById("s-grp1").value + ".";
  var second = StatsById("s-grp2").value;
  if (second !== "" && second !== StatsById("s-grp1").value) grp += second + ".";
  params.grp = grp;
  params.lvl = StatsById("s-lvl").value;
  params.fspl = StatsById("s-fspl").value;
  params.prj = StatsById("s-prj").value;
  var selects = StatsById("s-categories").querySelectorAll("select[data-field]");
  for (var i = 0; i < selects.length; i++) {
    if (selects[i].value !== "-1") params["f" + selects[i].getAttribute("data-field")] = selects[i].value;
  }
  var who = StatsById("s-user").value;
  params.au = who === "all" ? "1" : "0";
  params.u = who.charAt(0) === "u" ? who.substring(1) : "-1";
  if (format) params.format = format;
  return params;
}

/* A download is of the form as it stands, shown or not. */
function StatsBindDownload(id, format) {
  var sync = BindDownload(StatsById(id), function () { return PageUrl(StatsParams(format)); });
  StatsById("stats-form").addEventListener("change", sync);
}

function InitStatistics() {
  StatsBuildForm();
  StatsBindDownload("s-csv", "csv");
  StatsBindDownload("s-xls", "xls");
  var result = StatsById("s-result");
  StatsById("s-hint").hidden = window.calcfield !== -1;
  var chart = result.querySelector("img");
  if (chart) chart.className = "stats-chart";
}
