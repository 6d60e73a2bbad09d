/* Plandoru: the entry lists (time_entries.htm, cost_entries.htm), the
 * reports page (reports.htm) and the project report (rproject.htm).
 *
 * The list pages receive, besides "config", "defs", "trees", "fields" and
 * "acclist":
 *   au, userid, username, projectfilter, timerange, start_date, end_date,
 *   searchobj (one element per custom field of the type), sortkey, sortdir,
 *   datarows = new Array(DataObj(...), ...)          ("spending_data")
 *   locked_rows = [ids of rows in accepted weeks]    ("spending_data")
 *   startfrom, pagesize                              ("navdata")
 * and the page browser as HTML ("nav"). The whole view (filters, sort,
 * paging) lives in the address: every change reloads the page with new
 * parameters, and the forms that change entries carry the view along so the
 * redirect after the action shows the same list again.
 *
 * User text reaches the page only through textContent.
 */
"use strict";

/* ---- Shared by the list pages and the report ---- */

var ListPeriods = [
  [2, "All dates"], [1, "From - to"], [14, "Today"], [13, "Yesterday"], [12, "The day before yesterday"],
  [11, "This week"], [10, "Last week"], [9, "The week before last"], [8, "This month"], [7, "Last month"],
  [6, "The month before last"], [5, "This year"], [4, "Last year"], [3, "The year before last"]
];

/* Options of a tree, indented by depth, after a first option. */
function ListFillTreeSelect(select, flat, firstText, firstValue) {
  while (select.firstChild) select.removeChild(select.firstChild);
  if (firstText !== null) select.appendChild(el("option", { value: String(firstValue), text: firstText }));
  for (var i = 0; i < flat.length; i++) {
    var indent = "";
    for (var d = 0; d < flat[i].depth; d++) indent += "\u00a0\u00a0\u00a0";
    select.appendChild(el("option", { value: String(flat[i].id), title: flat[i].path, text: indent + flat[i].name }));
  }
}

/* Selects value; a value the options lack gets an option of its own. */
function ListSelectValue(select, value, text) {
  var v = String(value);
  for (var i = 0; i < select.options.length; i++) {
    if (select.options[i].value === v) { select.value = v; return; }
  }
  select.appendChild(el("option", { value: v, text: text || v }));
  select.value = v;
}

function ListFillPeriods(select, kind) {
  for (var i = 0; i < ListPeriods.length; i++)
    select.appendChild(el("option", { value: String(ListPeriods[i][0]), text: ListPeriods[i][1] }));
  ListSelectValue(select, kind, "All dates");
  if (select.value !== String(kind)) select.value = "2";
}

/* "y-m-d" of the service to the value of a date input. */
function ListDateInput(ymd) {
  var d = MakeDate(ymd);
  return d ? DateToYmd(d) : "";
}

/* The date inputs of a filter show only for "From - to". */
function ListBindPeriod(select, datesBox) {
  function sync() { datesBox.hidden = select.value !== "1"; }
  select.addEventListener("change", sync);
  sync();
}

/* ---- The entry lists ---- */

var List = null;

/* The view parameters a list keeps across reloads and actions. */
function ListViewParams() {
  var params = QueryParams();
  var view = {};
  for (var name in params) {
    if (!Object.prototype.hasOwnProperty.call(params, name)) continue;
    if (name === "page" || name === "session" || name === "act" || name === "format" || name === "abctest") continue;
    view[name] = params[name];
  }
  view.startfrom = String(window.startfrom);
  view.pagesize = String(window.pagesize);
  view.sortkey = window.sortkey;
  view.sortdir = window.sortdir === YAHOO.widget.DataTable.CLASS_ASC ? "asc" : "desc";
  view.au = String(window.au);
  return view;
}

function ListUrl(changes) {
  var params = ListViewParams();
  params.page = List.page;
  for (var name in changes) {
    if (Object.prototype.hasOwnProperty.call(changes, name)) params[name] = changes[name];
  }
  return PageUrl(params);
}

function ListGo(changes) {
  window.location.href = ListUrl(changes);
}

function ListFieldsOfType() {
  var result = [];
  var all = window.fields || [];
  for (var i = 0; i < all.length; i++) {
    if (all[i].spendingtype === List.sptype && all[i].enabled) result.push(all[i]);
  }
  return result;
}

function ListUserNames() {
  var names = {};
  var accessors = window.accessors || [];
  for (var i = 0; i < accessors.length; i++) {
    if (accessors[i].type === 1) names[accessors[i].userid] = accessors[i].name;
  }
  return names;
}

function ListProjectText(prj) {
  if (!prj) return "";
  if (prj.disp !== undefined) return prj.disp;
  var path = List.projectPaths[prj.id];
  return path === undefined ? "(" + prj.id + ")" : path;
}

function ListCustomText(field, value) {
  if (value === null || value === undefined) return "";
  if (field.datatype === 2) {
    if (!value || typeof value !== "object") return "";
    if (value.disp !== undefined) return value.disp;
    var paths = List.categoryPaths[field.id] || {};
    return paths[value.id] === undefined ? "" : paths[value.id];
  }
  if (field.datatype === 1) return FormatNumber(value, 2);
  return String(value);
}

function ListAmountHead() {
  if (List.sptype === 1) return "Hours";
  return "Amount" + (typeof cursym === "string" && cursym !== "" ? " [" + cursym + "]" : "");
}

/* The filter bar: period, project, one control per text or list field,
 * all users. */
function ListBuildFilter() {
  var form = document.getElementById("list-filter");
  ListFillPeriods(document.getElementById("f-range"), window.timerange);
  document.getElementById("f-sd").value = window.timerange === 1 ? ListDateInput(window.start_date) : "";
  document.getElementById("f-ed").value = window.timerange === 1 ? ListDateInput(window.end_date) : "";
  ListBindPeriod(document.getElementById("f-range"), document.getElementById("f-dates"));

  var prj = document.getElementById("f-prj");
  ListFillTreeSelect(prj, TreeOfField(0), "All projects", -1);
  if (window.projectfilter !== -1) {
    ListSelectValue(prj, window.projectfilter, typeof projectfiltername === "string" ? projectfiltername : "");
  }

  var box = document.getElementById("f-custom");
  var fields = ListFieldsOfType();
  var search = window.searchobj || [];
  for (var i = 0; i < fields.length; i++) {
    var field = fields[i];
    var id = "f-field-" + field.id;
    var control = null;
    if (field.datatype === 0) {
      control = el("input", { type: "text", id: id, name: "f" + field.id, placeholder: "contains" });
      if (typeof search[i] === "string") control.value = search[i];
    } else if (field.datatype === 2) {
      control = el("select", { id: id, name: "f" + field.id });
      ListFillTreeSelect(control, TreeOfField(field.id), "Any", -1);
      if (typeof search[i] === "number") ListSelectValue(control, search[i], "(" + search[i] + ")");
    }
    if (control) box.appendChild(el("label", { className: "filter-item" }, [el("span", { text: field.name }), control]));
  }

  var auBox = document.getElementById("f-au");
  auBox.checked = window.au === 1;
  form.addEventListener("submit", function () {
    SetHidden(form, "au", auBox.checked ? "1" : "0");
    SetHidden(form, "sortkey", window.sortkey);
    SetHidden(form, "sortdir", ListViewParams().sortdir);
    SetHidden(form, "pagesize", String(window.pagesize));
    /* Dates only count for "From - to"; leave them out otherwise. */
    var range = document.getElementById("f-range").value;
    document.getElementById("f-sd").disabled = range !== "1";
    document.getElementById("f-ed").disabled = range !== "1";
  });
}

/* The downloads hold the list as shown, every page of it. */
function ListDownloadLinks() {
  BindDownload(document.getElementById("download-xls"), function () { return ListUrl({ format: "xls", startfrom: "0" }); });
  BindDownload(document.getElementById("download-csv"), function () { return ListUrl({ format: "csv", startfrom: "0" }); });
}

/* Sortable heads: a click on the current key turns the direction round. */
function ListHead(text, key, extraClass) {
  var th = el("th", { className: extraClass || null, scope: "col" });
  if (!key) {
    th.textContent = text;
    return th;
  }
  var current = window.sortkey === key;
  var ascending = window.sortdir === YAHOO.widget.DataTable.CLASS_ASC;
  if (current) th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
  th.appendChild(el("button", {
    type: "button",
    className: "sort-head",
    "data-sortkey": key,
    title: "Sort by " + text,
    onclick: function () {
      ListGo({ sortkey: key, sortdir: current && ascending ? "desc" : "asc", startfrom: "0" });
    }
  }, text));
  return th;
}

function ListRender() {
  var table = document.getElementById("list-table");
  var headRow = table.tHead.rows[0];
  while (headRow.firstChild) headRow.removeChild(headRow.firstChild);
  var fields = ListFieldsOfType();
  var showUser = window.au === 1;
  headRow.appendChild(el("th", { className: "col-select" }, el("span", { className: "visually-hidden", text: "Select" })));
  headRow.appendChild(ListHead("Date", "date"));
  headRow.appendChild(ListHead("Project", "prj"));
  for (var f = 0; f < fields.length; f++) headRow.appendChild(ListHead(fields[f].name, "custom" + fields[f].id));
  if (showUser) headRow.appendChild(ListHead("User", "userid"));
  headRow.appendChild(ListHead(ListAmountHead(), "amount", "num"));
  headRow.appendChild(el("th", {}, el("span", { className: "visually-hidden", text: "Actions" })));

  var body = table.tBodies[0];
  while (body.firstChild) body.removeChild(body.firstChild);
  var users = ListUserNames();
  var rows = window.datarows || [];
  var locked = {};
  var lockedIds = window.locked_rows || [];
  for (var k = 0; k < lockedIds.length; k++) locked[lockedIds[k]] = true;
  var sum = 0;
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    var isLocked = locked[row.id] === true;
    sum += Number(row.amount) || 0;
    var tr = el("tr", { "data-id": String(row.id), className: isLocked ? "is-locked" : null });
    /* an entry of an accepted week can be neither changed nor deleted */
    tr.appendChild(el("td", { className: "col-select" }, isLocked ? null :
      el("input", { type: "checkbox", className: "row-select", value: String(row.id), "aria-label": "Select entry " + row.id })));
    tr.appendChild(el("td", { className: "col-date", text: FormatDateConfigured(MakeDate(row.date)) }));
    tr.appendChild(el("td", { text: ListProjectText(row.prj) }));
    for (var c = 0; c < fields.length; c++) tr.appendChild(el("td", { text: ListCustomText(fields[c], row.customs[c]) }));
    if (showUser) tr.appendChild(el("td", { text: users[row.userid] === undefined ? "" : users[row.userid] }));
    tr.appendChild(el("td", { className: "num", text: FormatNumber(row.amount, 2) }));
    tr.appendChild(el("td", { className: "col-actions" }, isLocked
      ? el("span", { className: "tag", title: "The week is accepted: its entries are locked.", text: "locked" })
      : el("button", { type: "button", className: "btn btn-small", "data-edit": String(i), text: "Edit" })));
    body.appendChild(tr);
  }
  document.getElementById("list-empty").hidden = rows.length !== 0;
  document.getElementById("delete-selected").hidden = rows.length === lockedIds.length;
  var total = document.getElementById("list-sum");
  total.textContent = rows.length ? "Sum of this page: " + FormatNumber(sum, 2) + (List.sptype === 1 ? " h" : "") : "";
}

function ListSelectedIds() {
  var ids = [];
  var boxes = document.querySelectorAll("#list-table .row-select");
  for (var i = 0; i < boxes.length; i++) if (boxes[i].checked) ids.push(boxes[i].value);
  return ids;
}

function ListBindDelete() {
  var form = document.getElementById("list-form");
  var button = document.getElementById("delete-selected");
  document.getElementById("list-table").addEventListener("change", function () {
    button.disabled = ListSelectedIds().length === 0;
  });
  /* Deleted in the background like the editor saves: the list then reloads
   * at its own address (a redirect would carry the filter texts encoded once
   * too often). */
  form.addEventListener("submit", function (event) {
    if (event.defaultPrevented) return; /* not confirmed */
    event.preventDefault();
    var ids = ListSelectedIds();
    if (ids.length === 0 || List.busy) return;
    List.busy = true;
    button.disabled = true;
    PostEntryActionAsync({ act: "delete_spending", ids: ids.join(".") }, function (reply, problem) {
      List.busy = false;
      button.disabled = false;
      if (reply !== null && problem === "") {
        window.location.href = ListUrl({});
        return;
      }
      ClearMessages();
      ShowMessage("ERR", problem);
    });
  });
}

/* ---- Editing one entry ---- */

function ListEditorControl(field) {
  var name = "custom" + field.id;
  var id = "e-" + name;
  if (field.datatype === 2) {
    var select = el("select", { id: id, name: name });
    ListFillTreeSelect(select, TreeOfField(field.id), "(none)", 0);
    return select;
  }
  if (field.datatype === 1) return el("input", { type: "text", id: id, name: name, inputmode: "decimal" });
  return el("input", { type: "text", id: id, name: name, maxlength: "1000" });
}

function ListBuildEditor() {
  var box = document.getElementById("e-fields");
  var fields = ListFieldsOfType();
  for (var i = 0; i < fields.length; i++) {
    var control = ListEditorControl(fields[i]);
    var label = el("label", { "for": control.id, text: fields[i].name + (fields[i].required ? " *" : "") });
    box.appendChild(el("div", { className: "field" }, [label, control]));
  }
  ListFillTreeSelect(document.getElementById("e-project"), TreeOfField(0), "(choose a project)", "");
  document.getElementById("e-amount-label").textContent = List.sptype === 1 ? "Hours" : ListAmountHead();
  if (List.sptype === 1) document.getElementById("e-amount").placeholder = "e.g. " + HoursExample();
  document.getElementById("e-sptype").value = String(List.sptype);

  document.getElementById("list-table").addEventListener("click", function (event) {
    var button = event.target.closest ? event.target.closest("[data-edit]") : null;
    if (button) ListOpenEditor(window.datarows[Number(button.getAttribute("data-edit"))]);
  });
  document.getElementById("new-entry").addEventListener("click", function () { ListOpenEditor(null); });
  document.getElementById("e-cancel").addEventListener("click", ListCloseEditor);
  document.getElementById("entry-editor").addEventListener("keydown", function (event) {
    if (event.key === "Escape") ListCloseEditor();
  });
  document.getElementById("entry-form").addEventListener("submit", ListSubmitEditor);
}

function ListOpenEditor(row) {
  var form = document.getElementById("entry-form");
  var fields = ListFieldsOfType();
  var editing = !!row;
  document.getElementById("entry-editor-title").textContent = editing ? "Edit entry" : "New entry";
  form.elements.act.value = editing ? "edit_spending" : "add_spending";
  form.elements.id.value = editing ? String(row.id) : "";
  form.elements.id.disabled = !editing;
  document.getElementById("e-date").value = editing ? ListDateInput(row.date) : DateToYmd(new Date());
  var project = document.getElementById("e-project");
  if (editing) ListSelectValue(project, row.prj.id, ListProjectText(row.prj));
  else ListSelectValue(project, window.defprj ? window.defprj : "", "");
  for (var i = 0; i < fields.length; i++) {
    var control = document.getElementById("e-custom" + fields[i].id);
    var value = editing ? row.customs[i] : null;
    if (fields[i].datatype === 2) {
      var catId = editing ? (value && typeof value === "object" ? value.id : 0) : ((window.defcats || [])[ListListIndex(fields, i)] || 0);
      ListSelectValue(control, catId, value && value.disp !== undefined ? value.disp : "(" + catId + ")");
    } else if (fields[i].datatype === 1) {
      control.value = editing && value !== null ? FormatNumber(value, 2) : "";
    } else {
      control.value = editing && value !== null && value !== undefined ? String(value) : "";
    }
  }
  document.getElementById("e-amount").value = editing ? FormatNumber(row.amount, 2) : "";
  document.getElementById("e-status").textContent = "";
  document.getElementById("entry-editor").hidden = false;
  document.getElementById("e-date").focus();
}

/* defcats holds one category per list field of the type, in field order. */
function ListListIndex(fields, index) {
  var n = 0;
  for (var i = 0; i < index; i++) if (fields[i].datatype === 2) n++;
  return n;
}

function ListCloseEditor() {
  document.getElementById("entry-editor").hidden = true;
}

/* The editor's entry as the action's parameters; null (with the message
 * shown and the field focused) when something cannot be read. */
function ListEditorParams(form) {
  var status = document.getElementById("e-status");
  function refuse(control, text) {
    status.textContent = text;
    control.focus();
    return null;
  }
  var params = { act: form.elements.act.value, sptype: String(List.sptype) };
  if (!form.elements.id.disabled) params.id = form.elements.id.value;
  var date = document.getElementById("e-date");
  if (!MakeDate(date.value)) return refuse(date, "Please enter a date.");
  params.date = date.value;
  var project = document.getElementById("e-project");
  if (project.value === "") return refuse(project, "Please choose a project.");
  params.project = project.value;
  var amount = document.getElementById("e-amount");
  var value = List.sptype === 1 ? ReadHours(amount.value) : ReadDecimal(amount.value);
  if (value === null || !(value > 0)) return refuse(amount, List.sptype === 1 ? HoursProblem() : "Enter the amount, a number above 0.");
  params.amount = NumberParam(value);
  var fields = ListFieldsOfType();
  for (var i = 0; i < fields.length; i++) {
    var control = document.getElementById("e-custom" + fields[i].id);
    var text = control.value;
    var name = "custom" + fields[i].id;
    if (fields[i].datatype === 1) {
      if (text.replace(/\s+/g, "") === "") {
        if (fields[i].required) return refuse(control, "Please enter " + fields[i].name + ".");
        params[name] = "0";
        continue;
      }
      var number = ReadDecimal(text);
      if (number === null) return refuse(control, fields[i].name + ": enter a number that is not negative.");
      params[name] = NumberParam(number);
      continue;
    }
    var empty = text === "" || (fields[i].datatype === 2 && text === "0");
    if (fields[i].required && empty) return refuse(control, "Please enter " + fields[i].name + ".");
    params[name] = fields[i].datatype === 2 && text === "" ? "0" : text;
  }
  return params;
}

/* Saved in the background: a refused entry stays in the editor with the
 * service's reason, a stored one shows in the list reloaded as it is. */
function ListSubmitEditor(event) {
  event.preventDefault();
  var form = event.target;
  if (List.busy) return;
  var params = ListEditorParams(form);
  if (!params) return;
  var status = document.getElementById("e-status");
  status.textContent = "";
  List.busy = true;
  form.classList.add("is-busy");
  PostEntryActionAsync(params, function (reply, problem) {
    List.busy = false;
    form.classList.remove("is-busy");
    if (reply !== null && problem === "") {
      window.location.href = ListUrl({});
      return;
    }
    status.textContent = problem;
    document.getElementById("e-amount").focus();
  });
}

function InitEntryList(sptype) {
  List = {
    sptype: sptype,
    busy: false,
    page: CurrentPageName(),
    projectPaths: PathById(TreeOfField(0)),
    categoryPaths: {}
  };
  var fields = ListFieldsOfType();
  for (var i = 0; i < fields.length; i++) {
    if (fields[i].datatype === 2) List.categoryPaths[fields[i].id] = PathById(TreeOfField(fields[i].id));
  }
  /* The page browser's links and size chooser reload the list. */
  window.OnPageBrowse = function (start) { ListGo({ startfrom: String(start) }); };
  var sizes = document.querySelectorAll(".PageSizeSelect");
  for (var s = 0; s < sizes.length; s++) {
    var chooser = sizes[s];
    chooser.setAttribute("aria-label", "Rows per page");
    chooser.value = window.pagesize === -1 ? "all" : String(window.pagesize);
    chooser.addEventListener("change", function (event) {
      var v = event.target.value;
      ListGo({ pagesize: v === "all" ? "-1" : v, startfrom: "0" });
    });
  }
  ListBuildFilter();
  ListDownloadLinks();
  ListRender();
  ListBindDelete();
  ListBuildEditor();
  var count = document.getElementById("list-count");
  var rows = (window.datarows || []).length;
  if (rows) {
    var first = window.startfrom + 1;
    count.textContent = "Entries " + first + " to " + (window.startfrom + rows);
  }
}

/* ---- Reports page ---- */

function InitReportsPage() {
  var status = document.getElementById("status-link");
  var page = window.mgm_users ? "timesheet_status_users" : "timesheet_status_personal";
  status.href = PageUrl({ page: page });
}

/* ---- Project report ---- */

function InitProjectReport() {
  var form = document.getElementById("report-filter");
  var prj = document.getElementById("r-prj");
  var flat = TreeOfField(0);
  ListFillTreeSelect(prj, flat, "All projects", -1);
  var known = PathById(flat);
  if (window.prjid === -2) {
    prj.insertBefore(el("option", { value: "-2", text: "(choose a project)" }), prj.firstChild);
    prj.value = "-2";
    document.getElementById("report-hint").hidden = false;
  } else if (known[window.prjid] !== undefined) {
    prj.value = String(window.prjid);
  } else {
    prj.value = "-1"; /* the root project: all projects */
  }
  var range = document.getElementById("r-range");
  ListFillPeriods(range, window.timerange);
  document.getElementById("r-sd").value = ListDateInput(window.start_date);
  document.getElementById("r-ed").value = window.end_date === "2100-1-1" ? "" : ListDateInput(window.end_date);
  ListBindPeriod(range, document.getElementById("r-dates"));
  document.getElementById("r-vr").checked = window.verified === 1;
  document.getElementById("r-expdt").checked = window.expdt === 1;

  function params(format) {
    var p = {
      page: "rproject",
      prj: prj.value,
      range: range.value,
      vr: document.getElementById("r-vr").checked ? "1" : "0",
      expdt: document.getElementById("r-expdt").checked ? "1" : "0"
    };
    if (range.value === "1") {
      p.sd = document.getElementById("r-sd").value;
      p.ed = document.getElementById("r-ed").value;
    }
    if (format) p.format = format;
    return p;
  }
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    if (prj.value === "-2") {
      ShowMessage("ERR", "Please choose a project.");
      return;
    }
    window.location.href = PageUrl(params(""));
  });
  var download = document.getElementById("r-download");
  var syncAddress = BindDownload(download, function () { return PageUrl(params("xls")); });
  function syncDownload() {
    syncAddress();
    download.hidden = prj.value === "-2";
  }
  form.addEventListener("change", syncDownload);
  syncDownload();
}
