/* Plandoru: scripts of the booking pages: the five-week calendar
 * ("weeks.htm"), the weekly entry page ("spendings_weekly.htm") and the two
 * time sheet status pages. Needs plandoru.js.
 *
 * Calendar: the table is written by the service; its day cells and week
 * cells carry class "selable" and a date="yyyy-MM-dd" attribute (the day, or
 * the Monday of the week). The page data script declares from_date, to_date,
 * ref_date (Dates), userid (-1: own calendar), only_enabled and userlist
 * ([{id, name, email}]). */
"use strict";

/* The page data's dates; null when the page lacks them. */
function CalendarDate(name) {
  var value = window[name];
  return value instanceof Date ? value : null;
}

/* Parameters that bring the calendar back with the same user. */
function CalendarUserParam() {
  return typeof window.userid === "number" && window.userid !== -1 ? String(window.userid) : undefined;
}

function OpenCalendar(seldate, user) {
  window.location.href = PageUrl({ page: "spendings", seldate: seldate, user: user });
}

function OpenWeeklyPage(ymd, wholeWeek) {
  window.location.href = PageUrl({
    page: "spendings_weekly",
    seldate: ymd,
    wk: wholeWeek ? "1" : undefined,
    user: CalendarUserParam()
  });
}

function CalendarUserName(id) {
  var userlist = window.userlist;
  if (!userlist) return "";
  for (var i = 0; i < userlist.length; i++) {
    if (userlist[i] && userlist[i].id === id) return userlist[i].name;
  }
  return "";
}

function InitCalendarUsers() {
  var select = document.getElementById("cal-user");
  var box = document.getElementById("cal-user-box");
  var userlist = window.userlist;
  if (!select || !box || !userlist || userlist.length === 0) return;
  select.appendChild(el("option", { value: "-1", text: "My calendar" }));
  var shown = typeof window.userid === "number" ? window.userid : -1;
  var found = shown === -1;
  for (var i = 0; i < userlist.length; i++) {
    var u = userlist[i];
    if (!u) continue;
    var label = u.name !== "" ? u.name : "(user " + u.id + ")";
    select.appendChild(el("option", { value: String(u.id), text: label }));
    if (u.id === shown) found = true;
  }
  if (!found) select.appendChild(el("option", { value: String(shown), text: "(user " + shown + ")" }));
  select.value = String(shown);
  select.addEventListener("change", function () {
    var id = select.value;
    var ref = CalendarDate("ref_date");
    OpenCalendar(ref ? DateToYmd(ref) : undefined, id === "-1" ? undefined : id);
  });
  box.hidden = false;
}

function InitCalendarCells() {
  var table = document.getElementById("weektable");
  if (!table) return;
  var cells = table.querySelectorAll("td.selable[date]");
  for (var i = 0; i < cells.length; i++) {
    var cell = cells[i];
    var day = MakeDate(cell.getAttribute("date"));
    var isWeek = cell.classList.contains("week");
    cell.tabIndex = 0;
    cell.setAttribute("role", "link");
    cell.title = isWeek ? "Open the week of " + WeekText(day) : "Open " + FormatDateConfigured(day);
  }

  function activate(event) {
    /* the sheet buttons inside a week cell are links of their own */
    if (event.target.closest("a")) return;
    var cell = event.target.closest("td.selable[date]");
    if (!cell || !table.contains(cell)) return;
    event.preventDefault();
    OpenWeeklyPage(cell.getAttribute("date"), cell.classList.contains("week"));
  }
  table.addEventListener("click", activate);
  table.addEventListener("keydown", function (event) {
    if (event.key === "Enter" || event.key === " ") activate(event);
  });
}

function InitCalendarToolbar() {
  var buttons = document.querySelectorAll("[data-shift]");
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener("click", function (event) {
      var shift = event.currentTarget.getAttribute("data-shift");
      var ref = CalendarDate("ref_date");
      if (shift === "today" || !ref) {
        OpenCalendar(undefined, CalendarUserParam());
      } else {
        OpenCalendar(DateToYmd(AddDays(ref, parseInt(shift, 10))), CalendarUserParam());
      }
    });
  }
  var range = document.getElementById("cal-range");
  var from = CalendarDate("from_date"), to = CalendarDate("to_date");
  if (range && from && to) {
    range.textContent = FormatDateConfigured(from) + " \u2013 " + FormatDateConfigured(to);
  }
}

function InitCalendar() {
  if (!document.getElementById("weektable")) return;
  var title = document.getElementById("cal-title");
  if (title && typeof window.userid === "number" && window.userid !== -1) {
    var name = CalendarUserName(window.userid);
    title.textContent = name !== "" ? "Spendings calendar of " + name : "Spendings calendar of user " + window.userid;
  }
  var form = document.querySelector("form[data-sheet-form]");
  if (form && CalendarUserParam() !== undefined) SetHidden(form, "user", CalendarUserParam());
  InitCalendarUsers();
  InitCalendarToolbar();
  InitCalendarCells();
}

document.addEventListener("DOMContentLoaded", InitCalendar);

/* ======================================================================
 * The weekly entry page.
 *
 * Page data: defprj_time/_cost and defcats_time/_cost (last used values),
 * tree_arrs ([0] the project tree, [field id] a list field's categories),
 * fields_time and fields_cost (the enabled custom fields of each entry type),
 * the rows datarows (DataObjTime) and datarows_cost (DataObjCost),
 * active_date, dayselix (-1 whole week, else 1 Sunday .. 7 Saturday) and
 * the day totals time_daily, cost_daily (DayTotal x 7) with time_weektotal
 * and cost_weektotal.
 *
 * Entries are saved in the background ("async"): the service answers with
 * the week's rows and totals, from which both tables are redrawn. When the
 * service refuses an entry, the form keeps what was typed.
 * ====================================================================== */

var Week = null;

/* A <select> of a tree: each node indented by its depth, its path as the
 * title; emptyText names the first option (value emptyValue). */
function TreeSelect(name, id, flat, emptyText, emptyValue) {
  var select = el("select", { name: name, id: id });
  select.appendChild(el("option", { value: emptyValue, text: emptyText }));
  for (var i = 0; i < flat.length; i++) {
    var indent = "";
    for (var d = 0; d < flat[i].depth; d++) indent += "\u00a0\u00a0\u00a0";
    select.appendChild(el("option", { value: String(flat[i].id), title: flat[i].path, text: indent + flat[i].name }));
  }
  /* the closed list shows the name alone: its path goes into the title */
  select.addEventListener("change", function () { ShowTreePath(select); });
  return select;
}

function ShowTreePath(select) {
  var option = select.options[select.selectedIndex];
  select.title = option && option.value !== "" && option.value !== "0" ? option.title || option.textContent : "";
}

/* Selects the value; an id the tree does not hold (a disabled project or
 * category of a stored entry) gets an option of its own with its path. */
function SelectTreeValue(select, value, display) {
  var text = String(value);
  for (var i = 0; i < select.options.length; i++) {
    if (select.options[i].value === text) {
      select.value = text;
      ShowTreePath(select);
      return;
    }
  }
  var extra = el("option", { value: text, text: display || "(" + text + ")", title: display || "" });
  extra.setAttribute("data-extra", "1");
  select.appendChild(extra);
  select.value = text;
  ShowTreePath(select);
}

function DropExtraOptions(select) {
  var extras = select.querySelectorAll("option[data-extra]");
  for (var i = 0; i < extras.length; i++) {
    if (!extras[i].selected) select.removeChild(extras[i]);
  }
}

/* A row of the page data or of the reply, in one shape. */
function WeekRow(source) {
  return {
    id: source.id,
    date: source.date,
    day: MakeDate(source.date),
    prj: source.prj || { id: 0 },
    customs: source.customs || [],
    amount: Number(source.amount),
    userid: source.userid
  };
}

function WeekRows(list) {
  var rows = [];
  if (list) {
    for (var i = 0; i < list.length; i++) {
      if (list[i]) rows.push(WeekRow(list[i]));
    }
  }
  return rows;
}

function AmountValue(text) {
  return parseFloat(String(text).replace(",", "."));
}

/* An accepted week: its entries are locked (the sheet box shows its state). */
function IsWeekLocked() {
  return document.querySelector(".sheet-box .shstate img[src$='enabled.png']") !== null;
}

function WeekDay(ix) {
  return AddDays(Week.start, ix);
}

/* The configured date with its weekday (added unless the format has it). */
function DayLabel(date) {
  var withDay = typeof dateformatc === "string" && dateformatc.indexOf("%a") >= 0;
  return withDay ? FormatDateConfigured(date) : DayNamesShort[date.getDay()] + " " + FormatDateConfigured(date);
}

function WeekPageUrl(seldate, wholeWeek) {
  return PageUrl({ page: "spendings_weekly", seldate: seldate, wk: wholeWeek ? "1" : undefined, user: Week.user });
}

/* ---- One entry type: its form, table and totals ---- */

function EntryType(sptype) {
  var key = sptype === 1 ? "time" : "cost";
  var type = {
    sptype: sptype,
    key: key,
    isTime: sptype === 1,
    fields: (window[sptype === 1 ? "fields_time" : "fields_cost"] || []).filter(function (f) {
      return f && f.enabled && f.spendingtype === sptype && f.datatype >= 0 && f.datatype <= 2;
    }),
    rows: WeekRows(window[sptype === 1 ? "datarows" : "datarows_cost"]),
    daily: window[key + "_daily"] || [],
    weektotal: window[key + "_weektotal"] || "",
    form: document.getElementById(key + "-form"),
    table: document.getElementById(key + "-table"),
    empty: document.getElementById(key + "-empty"),
    total: document.getElementById(key + "-total"),
    editing: null,
    categoryPaths: {}
  };
  for (var i = 0; i < type.fields.length; i++) {
    if (type.fields[i].datatype === 2) type.categoryPaths[type.fields[i].id] = PathById(TreeOfField(type.fields[i].id));
  }
  return type;
}

function AmountUnit(type) {
  return type.isTime ? "h" : (typeof cursym === "string" ? cursym : "");
}

function FormatAmount(type, value) {
  var text = FormatNumber(value, 2);
  return type.isTime ? text + " h" : (AmountUnit(type) !== "" ? AmountUnit(type) + " " + text : text);
}

function FieldControlId(type, name) {
  return type.key + "-" + name;
}

function BuildField(labelText, control, extraClass) {
  var box = el("div", { className: "field" + (extraClass ? " " + extraClass : "") });
  box.appendChild(el("label", { "for": control.id, text: labelText }));
  box.appendChild(control);
  return box;
}

function BuildEntryForm(type) {
  var form = type.form;
  var day = el("select", { name: "date", id: FieldControlId(type, "date") });
  for (var i = 0; i < 7; i++) {
    var date = WeekDay(i);
    day.appendChild(el("option", { value: DateToYmd(date), text: DayLabel(date) }));
  }
  form.appendChild(BuildField("Day", day, "field-day"));

  var project = TreeSelect("project", FieldControlId(type, "project"), FlattenTree(window.tree_arrs ? window.tree_arrs[0] : [], 0, ""), "Choose a project", "");
  form.appendChild(BuildField("Project", project, "field-project"));
  type.projectPaths = PathById(FlattenTree(window.tree_arrs ? window.tree_arrs[0] : [], 0, ""));

  for (var f = 0; f < type.fields.length; f++) {
    var field = type.fields[f];
    var name = "custom" + field.id;
    var control;
    if (field.datatype === 2) {
      control = TreeSelect(name, FieldControlId(type, name), TreeOfField(field.id), field.required ? "Choose" : "(none)", "0");
    } else {
      control = el("input", { type: "text", name: name, id: FieldControlId(type, name) });
      if (field.datatype === 1) control.setAttribute("inputmode", "decimal");
    }
    if (field.required) control.setAttribute("aria-required", "true");
    form.appendChild(BuildField(field.name + (field.required ? " *" : ""), control,
                                field.datatype === 0 ? "field-text" : (field.datatype === 1 ? "field-number" : "field-list")));
  }

  var amount = el("input", { type: "text", name: "amount", id: FieldControlId(type, "amount"), inputmode: "decimal",
                             "aria-required": "true", placeholder: type.isTime ? "e.g. " + HoursExample() : "" });
  form.appendChild(BuildField(type.isTime ? "Hours *" : "Amount" + (AmountUnit(type) ? " [" + AmountUnit(type) + "]" : "") + " *",
                              amount, "field-amount"));

  var actions = el("div", { className: "entry-actions" });
  actions.appendChild(el("button", { type: "submit", className: "btn btn-primary", "data-role": "save",
                                     text: type.isTime ? "Book time" : "Book expense" }));
  actions.appendChild(el("button", { type: "button", className: "btn", "data-role": "cancel", text: "Cancel", hidden: true }));
  form.appendChild(actions);
  form.appendChild(el("div", { className: "entry-status", "data-role": "status", role: "alert", "aria-live": "assertive" }));

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    SaveEntry(type);
  });
  form.addEventListener("keydown", function (event) {
    if (event.key === "Escape") {
      event.preventDefault();
      if (type.editing !== null) CancelEdit(type, true);
      else ClearTyped(type);
    } else if (event.key === "Enter" && event.target.tagName === "SELECT") {
      /* a select does not submit its form on Enter by itself */
      event.preventDefault();
      SaveEntry(type);
    }
  });
  actions.querySelector("[data-role=cancel]").addEventListener("click", function () {
    CancelEdit(type, true);
  });
  ApplyDefaults(type);
}

function FormControl(type, name) {
  return type.form.elements.namedItem(name);
}

/* The last used project and categories of a new entry. */
function ApplyDefaults(type) {
  var defprj = window["defprj_" + type.key];
  var project = FormControl(type, "project");
  if (typeof defprj === "number" && defprj > 0 && project.querySelector("option[value='" + defprj + "']")) {
    project.value = String(defprj);
  }
  ShowTreePath(project);
  var defcats = window["defcats_" + type.key] || [];
  var k = 0;
  for (var i = 0; i < type.fields.length; i++) {
    if (type.fields[i].datatype !== 2) continue;
    var value = defcats[k++];
    var select = FormControl(type, "custom" + type.fields[i].id);
    if (typeof value === "number" && value > 0 && select.querySelector("option[value='" + value + "']")) {
      select.value = String(value);
    }
    ShowTreePath(select);
  }
  SyncFormDay(type);
}

function SyncFormDay(type) {
  if (type.editing !== null) return;
  var day = FormControl(type, "date");
  var ix = Week.activeIx >= 0 ? Week.activeIx : Week.todayIx;
  day.value = DateToYmd(WeekDay(ix >= 0 ? ix : 1));
}

/* Clears what is typed for one entry (amount and texts), keeping the day,
 * the project and the categories for the next one. */
function ClearTyped(type) {
  FormControl(type, "amount").value = "";
  for (var i = 0; i < type.fields.length; i++) {
    if (type.fields[i].datatype !== 2) FormControl(type, "custom" + type.fields[i].id).value = "";
  }
  SetFormStatus(type, "");
}

function SetFormStatus(type, text) {
  var status = type.form.querySelector("[data-role=status]");
  status.textContent = text;
  type.form.classList.toggle("has-error", text !== "");
}

function SetEditing(type, id) {
  type.editing = id;
  type.form.classList.toggle("is-editing", id !== null);
  var save = type.form.querySelector("[data-role=save]");
  save.textContent = id !== null ? "Save changes" : (type.isTime ? "Book time" : "Book expense");
  type.form.querySelector("[data-role=cancel]").hidden = id === null;
  RenderRows(type);
}

function StartEdit(type, row) {
  SetEditing(type, row.id);
  FormControl(type, "date").value = DateToYmd(row.day);
  SelectTreeValue(FormControl(type, "project"), row.prj.id, row.prj.disp || type.projectPaths[row.prj.id]);
  for (var i = 0; i < type.fields.length; i++) {
    var field = type.fields[i];
    var control = FormControl(type, "custom" + field.id);
    var value = row.customs[i];
    if (field.datatype === 2) {
      if (value && typeof value === "object") SelectTreeValue(control, value.id, value.disp || type.categoryPaths[field.id][value.id]);
      else control.value = "0";
    } else if (field.datatype === 1) {
      control.value = typeof value === "number" ? FormatNumber(value, 2) : "";
    } else {
      control.value = value === null || value === undefined ? "" : String(value);
    }
  }
  FormControl(type, "amount").value = FormatNumber(row.amount, 2);
  SetFormStatus(type, "");
  FormControl(type, "amount").focus();
  FormControl(type, "amount").select();
}

function CancelEdit(type, focus) {
  SetEditing(type, null);
  DropExtraOptions(FormControl(type, "project"));
  ClearTyped(type);
  ApplyDefaults(type);
  if (focus) FormControl(type, "project").focus();
}

/* The form's values checked as the service needs them; null (with the
 * message shown and the field focused) when something is missing. */
function EntryParams(type) {
  function refuse(control, text) {
    SetFormStatus(type, text);
    control.focus();
    return null;
  }
  var params = { sptype: String(type.sptype) };
  var day = FormControl(type, "date");
  params.date = day.value;
  var project = FormControl(type, "project");
  if (project.value === "") return refuse(project, "Choose a project.");
  params.project = project.value;
  for (var i = 0; i < type.fields.length; i++) {
    var field = type.fields[i];
    var name = "custom" + field.id;
    var control = FormControl(type, name);
    var value = String(control.value);
    if (field.datatype === 2) {
      if (field.required && (value === "" || value === "0")) return refuse(control, "Choose " + field.name + ".");
      params[name] = value === "" ? "0" : value;
    } else if (field.datatype === 1) {
      var trimmed = value.replace(/^\s+|\s+$/g, "");
      if (trimmed === "") {
        if (field.required) return refuse(control, "Enter " + field.name + ".");
        params[name] = "0";
      } else {
        var number = ReadDecimal(trimmed);
        if (number === null) return refuse(control, field.name + ": enter a number that is not negative.");
        params[name] = NumberParam(number);
      }
    } else {
      if (field.required && value.replace(/\s+/g, "") === "") return refuse(control, "Enter " + field.name + ".");
      params[name] = value;
    }
  }
  var amount = FormControl(type, "amount");
  var value = type.isTime ? ReadHours(amount.value) : ReadDecimal(amount.value);
  if (value === null || !(value > 0)) {
    return refuse(amount, type.isTime ? HoursProblem() : "Enter the amount, a number above 0.");
  }
  params.amount = NumberParam(value);
  return params;
}

/* Posts an entry action in the background; done(ok) after the tables have
 * been redrawn from the reply (ok: the service stored the change). */
function PostEntryAction(type, params, done) {
  params.seldate = DateToYmd(Week.activeIx >= 0 ? WeekDay(Week.activeIx) : Week.start);
  if (Week.user !== undefined) params.user = Week.user;
  Week.busy = true;
  type.form.classList.add("is-busy");
  function finish(ok, message) {
    Week.busy = false;
    type.form.classList.remove("is-busy");
    SetFormStatus(type, ok ? "" : message);
    done(ok, message);
  }
  PostEntryActionAsync(params, function (reply, problem) {
    if (reply) TakeReply(reply);
    finish(reply !== null && problem === "", problem);
  });
}

function TakeReply(reply) {
  var parts = [[Week.types[1], reply.datarows, "time"], [Week.types[2], reply.datarows_cost, "cost"]];
  for (var i = 0; i < parts.length; i++) {
    var type = parts[i][0];
    type.rows = WeekRows(parts[i][1]);
    type.daily = reply[parts[i][2] + "_daily"] || [];
    type.weektotal = reply[parts[i][2] + "_weektotal"] || "";
    if (type.editing !== null && !type.rows.some(function (r) { return r.id === type.editing; })) {
      SetEditing(type, null);
    }
  }
  RenderAll();
}

function SaveEntry(type) {
  if (Week.busy) return;
  var params = EntryParams(type);
  if (!params) return;
  var editing = type.editing;
  params.act = editing !== null ? "edit_spending" : "add_spending";
  if (editing !== null) params.id = String(editing);
  PostEntryAction(type, params, function (ok) {
    if (!ok) {
      /* the entry stays in the form; the cursor goes back into it */
      FormControl(type, "amount").focus();
      return;
    }
    if (editing !== null) {
      CancelEdit(type, false);
    } else {
      ClearTyped(type);
      /* the saved day shows, so the new row is seen */
      var saved = MakeDate(params.date);
      if (Week.activeIx >= 0 && saved) SelectDay(Math.round((saved - Week.start) / 86400000), false);
    }
    FormControl(type, "project").focus();
  });
}

function DeleteEntry(type, row) {
  if (Week.busy) return;
  var text = "Delete the entry of " + DayLabel(row.day) + " (" + FormatAmount(type, row.amount) + ")?";
  if (!window.confirm(text)) return;
  PostEntryAction(type, { act: "delete_spending", ids: String(row.id) }, function (ok) {
    if (ok && type.editing === row.id) CancelEdit(type, false);
  });
}

/* ---- Drawing ---- */

function CustomText(type, field, value) {
  if (field.datatype === 2) {
    if (!value || typeof value !== "object") return "";
    if (value.disp) return value.disp;
    var path = type.categoryPaths[field.id] ? type.categoryPaths[field.id][value.id] : undefined;
    return path !== undefined ? path : "(category " + value.id + ")";
  }
  if (field.datatype === 1) return typeof value === "number" ? FormatNumber(value, 2) : "";
  return value === null || value === undefined ? "" : String(value);
}

function RenderHead(type) {
  var head = type.table.querySelector("thead tr");
  while (head.firstChild) head.removeChild(head.firstChild);
  if (Week.activeIx < 0) head.appendChild(el("th", { scope: "col", text: "Day" }));
  head.appendChild(el("th", { scope: "col", text: "Project" }));
  for (var i = 0; i < type.fields.length; i++) {
    head.appendChild(el("th", { scope: "col", className: type.fields[i].datatype === 1 ? "num" : null, text: type.fields[i].name }));
  }
  head.appendChild(el("th", { scope: "col", className: "num", text: type.isTime ? "Hours" : "Amount" }));
  if (!Week.locked) head.appendChild(el("th", { scope: "col", className: "col-actions" }, el("span", { className: "visually-hidden", text: "Actions" })));
}

function RenderRows(type) {
  RenderHead(type);
  var body = type.table.querySelector("tbody");
  while (body.firstChild) body.removeChild(body.firstChild);
  var shown = 0;
  for (var r = 0; r < type.rows.length; r++) {
    var row = type.rows[r];
    if (Week.activeIx >= 0 && (!row.day || DateToYmd(row.day) !== DateToYmd(WeekDay(Week.activeIx)))) continue;
    shown++;
    var tr = el("tr", { "data-id": String(row.id), className: type.editing === row.id ? "is-editing" : null });
    if (Week.activeIx < 0) tr.appendChild(el("td", { className: "col-date", text: row.day ? DayLabel(row.day) : row.date }));
    var projectText = row.prj.disp || type.projectPaths[row.prj.id] || "(project " + row.prj.id + ")";
    tr.appendChild(el("td", { text: projectText }));
    for (var i = 0; i < type.fields.length; i++) {
      tr.appendChild(el("td", { className: type.fields[i].datatype === 1 ? "num" : null,
                                text: CustomText(type, type.fields[i], row.customs[i]) }));
    }
    tr.appendChild(el("td", { className: "num", text: FormatNumber(row.amount, 2) }));
    body.appendChild(tr);
    /* an accepted week is read-only: its entries offer no change */
    if (Week.locked) continue;
    var actions = el("td", { className: "col-actions" });
    actions.appendChild(el("button", { type: "button", className: "btn btn-small", "data-role": "edit", text: "Edit",
                                       "aria-label": "Edit the entry of " + (row.day ? DayLabel(row.day) : row.date) + ", " + projectText }));
    actions.appendChild(el("button", { type: "button", className: "btn btn-small btn-danger", "data-role": "delete", text: "Delete",
                                       "aria-label": "Delete the entry of " + (row.day ? DayLabel(row.day) : row.date) + ", " + projectText }));
    tr.appendChild(actions);
    (function (currentRow) {
      actions.querySelector("[data-role=edit]").addEventListener("click", function () { StartEdit(type, currentRow); });
      actions.querySelector("[data-role=delete]").addEventListener("click", function () { DeleteEntry(type, currentRow); });
    })(row);
  }
  type.empty.hidden = shown !== 0;
  type.empty.textContent = type.isTime ? (Week.activeIx >= 0 ? "No time booked on this day." : "No time booked this week.")
                                       : (Week.activeIx >= 0 ? "No expenses on this day." : "No expenses this week.");
  var dayTotal = Week.activeIx >= 0 && type.daily[Week.activeIx] ? type.daily[Week.activeIx].amount : null;
  var unit = type.isTime ? " h" : "";
  var prefix = !type.isTime && AmountUnit(type) ? AmountUnit(type) + " " : "";
  type.total.textContent = (dayTotal !== null ? DayNamesShort[WeekDay(Week.activeIx).getDay()] + ": " + prefix + dayTotal + unit + " \u00b7 " : "")
                           + "Week: " + prefix + type.weektotal + unit;
}

function DayTotalOf(type, ix) {
  var day = type.daily[ix];
  return day ? Number(day.damount) : 0;
}

function RenderDayTabs() {
  var bar = document.getElementById("day-tabs");
  while (bar.firstChild) bar.removeChild(bar.firstChild);
  var time = Week.types[1], cost = Week.types[2];
  for (var i = -1; i < 7; i++) {
    var selected = Week.activeIx === i;
    var tab = el("button", { type: "button", role: "tab", className: "day-tab" + (i >= 0 && i === Week.todayIx ? " is-today" : "") + (i === 0 || i === 6 ? " is-weekend" : ""),
                             "aria-selected": selected ? "true" : "false", tabindex: selected ? "0" : "-1", "data-ix": String(i) });
    if (i < 0) {
      tab.appendChild(el("span", { className: "day-name", text: "Week" }));
      tab.appendChild(el("span", { className: "day-hours", text: time.weektotal + " h" }));
      tab.appendChild(el("span", { className: "day-cost", text: cost.weektotal && AmountValue(cost.weektotal) !== 0 ? AmountUnit(cost) + " " + cost.weektotal : "\u00a0" }));
    } else {
      var date = WeekDay(i);
      tab.appendChild(el("span", { className: "day-name", text: DayNamesShort[date.getDay()] + " " + FormatDate(date, "%e") }));
      var hours = time.daily[i] ? time.daily[i].amount : "0";
      tab.appendChild(el("span", { className: "day-hours", text: hours + " h" }));
      var money = DayTotalOf(cost, i);
      tab.appendChild(el("span", { className: "day-cost", text: money !== 0 ? AmountUnit(cost) + " " + cost.daily[i].amount : "\u00a0" }));
      tab.title = DayLabel(date) + (i === Week.todayIx ? " (today)" : "");
    }
    bar.appendChild(tab);
  }
}

function RenderTitle() {
  var title = document.getElementById("week-title");
  var text = "Week of " + WeekText(Week.start);
  if (Week.user !== undefined) text += ": " + (typeof username === "string" && username !== "" ? username : "user " + Week.user);
  title.textContent = text;
  document.title = text + " - " + document.title.replace(/^.* - /, "");
}

function RenderAll() {
  RenderDayTabs();
  RenderRows(Week.types[1]);
  RenderRows(Week.types[2]);
}

/* ---- Days and weeks ---- */

function SelectDay(ix, focusTab) {
  Week.activeIx = ix;
  SyncFormDay(Week.types[1]);
  SyncFormDay(Week.types[2]);
  RenderAll();
  /* the sheet buttons bring back the day or week that is shown */
  var sheetForm = document.getElementById("sheet-form");
  if (sheetForm) {
    SetHidden(sheetForm, "seldate", DateToYmd(ix >= 0 ? WeekDay(ix) : Week.start));
    if (ix < 0) SetHidden(sheetForm, "wk", "1");
    else {
      var wk = sheetForm.elements.namedItem("wk");
      if (wk) sheetForm.removeChild(wk);
    }
  }
  if (focusTab) {
    var tab = document.querySelector("#day-tabs [data-ix='" + ix + "']");
    if (tab) tab.focus();
  }
}

function InitDayTabs() {
  var bar = document.getElementById("day-tabs");
  bar.addEventListener("click", function (event) {
    var tab = event.target.closest("[data-ix]");
    if (tab) SelectDay(parseInt(tab.getAttribute("data-ix"), 10), true);
  });
  bar.addEventListener("keydown", function (event) {
    var step = event.key === "ArrowRight" ? 1 : (event.key === "ArrowLeft" ? -1 : 0);
    if (step === 0) return;
    event.preventDefault();
    var next = Week.activeIx + step;
    if (next < -1) next = 6;
    if (next > 6) next = -1;
    SelectDay(next, true);
  });
  document.addEventListener("keydown", function (event) {
    if (!event.altKey || event.ctrlKey || event.metaKey) return;
    if (/^[0-7]$/.test(event.key)) {
      event.preventDefault();
      SelectDay(parseInt(event.key, 10) - 1, true);
    } else if (event.key === "PageUp" || event.key === "PageDown") {
      event.preventDefault();
      window.location.href = WeekPageUrl(DateToYmd(AddDays(Week.start, event.key === "PageUp" ? -7 : 7)), Week.activeIx < 0);
    }
  });
}

function InitWeekNav() {
  var buttons = document.querySelectorAll("[data-week-shift]");
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener("click", function (event) {
      var shift = event.currentTarget.getAttribute("data-week-shift");
      if (shift === "today") {
        window.location.href = WeekPageUrl(undefined, Week.activeIx < 0);
        return;
      }
      var ix = Week.activeIx >= 0 ? Week.activeIx : 0;
      window.location.href = WeekPageUrl(DateToYmd(AddDays(WeekDay(ix), parseInt(shift, 10))), Week.activeIx < 0);
    });
  }
  var calendar = document.getElementById("calendar-link");
  if (calendar) calendar.href = PageUrl({ page: "spendings", seldate: DateToYmd(Week.start), user: Week.user });
}

function InitWeeklyPage() {
  var active = window.active_date instanceof Date ? window.active_date : MakeDate(DateToYmd(new Date()));
  var params = QueryParams();
  Week = {
    start: WeekSunday(active),
    activeIx: typeof window.dayselix === "number" && window.dayselix >= 1 && window.dayselix <= 7 ? window.dayselix - 1 : -1,
    todayIx: -1,
    user: params.user !== undefined && params.user !== "" ? params.user : undefined,
    busy: false,
    locked: IsWeekLocked(),
    types: {}
  };
  var today = MakeDate(DateToYmd(new Date()));
  var offset = Math.round((today - Week.start) / 86400000);
  if (offset >= 0 && offset < 7) Week.todayIx = offset;
  Week.types[1] = EntryType(1);
  Week.types[2] = EntryType(2);
  var sheetForm = document.getElementById("sheet-form");
  if (sheetForm && Week.user !== undefined) SetHidden(sheetForm, "user", Week.user);
  document.getElementById("week-locked").hidden = !Week.locked;
  RenderTitle();
  BuildEntryForm(Week.types[1]);
  BuildEntryForm(Week.types[2]);
  /* The service refuses every entry of an accepted week: no form asks for one. */
  Week.types[1].form.hidden = Week.locked;
  Week.types[2].form.hidden = Week.locked;
  InitDayTabs();
  InitWeekNav();
  SelectDay(Week.activeIx, false);
  /* ready to type the first entry */
  FormControl(Week.types[1], "project").focus();
}

/* ======================================================================
 * The time sheet status pages: "tstab" (rows tr[date] = the week's Sunday,
 * cells td.data[userid]); from_date is the first Sunday shown.
 * ====================================================================== */

function InitStatusPage() {
  var table = document.getElementById("tstab");
  var form = document.getElementById("status-form");
  if (!table || !form) return;
  var personal = form.getAttribute("data-status-page") === "personal";
  var cells = table.querySelectorAll("td.data[userid]");
  for (var i = 0; i < cells.length; i++) {
    var row = cells[i].closest("tr[date]");
    if (!row) continue;
    cells[i].tabIndex = 0;
    cells[i].setAttribute("role", "link");
    cells[i].title = "Open this week";
  }
  function open(event) {
    var cell = event.target.closest("td.data[userid]");
    if (!cell || !table.contains(cell)) return;
    var row = cell.closest("tr[date]");
    event.preventDefault();
    window.location.href = PageUrl({
      page: "spendings_weekly",
      seldate: row.getAttribute("date"),
      wk: "1",
      user: personal ? undefined : cell.getAttribute("userid")
    });
  }
  table.addEventListener("click", open);
  table.addEventListener("keydown", function (event) {
    if (event.key === "Enter" || event.key === " ") open(event);
  });
  var buttons = document.querySelectorAll("[data-status-shift]");
  var from = window.from_date instanceof Date ? window.from_date : null;
  for (var b = 0; b < buttons.length; b++) {
    buttons[b].addEventListener("click", function (event) {
      var shift = event.currentTarget.getAttribute("data-status-shift");
      var page = personal ? "timesheet_status_personal" : "timesheet_status_users";
      if (shift === "today" || !from) window.location.href = PageUrl({ page: page });
      else window.location.href = PageUrl({ page: page, fromdate: DateToYmd(AddDays(from, parseInt(shift, 10))) });
    });
  }
}

document.addEventListener("DOMContentLoaded", function () {
  if (document.getElementById("time-form")) InitWeeklyPage();
  if (document.getElementById("status-form")) InitStatusPage();
});
