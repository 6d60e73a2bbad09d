/* Plandoru: scripts of the booking pages (the five-week calendar "weeks.htm").
 * Needs plandoru.js. The calendar table itself is written by the service; its
 * day cells and week cells carry class "selable" and a date="yyyy-MM-dd"
 * attribute (the day, or the Monday of the week). The page data script
 * declares from_date, to_date, ref_date (Dates), userid (-1: own calendar),
 * only_enabled and userlist ([{id, name, email}]). */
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
    cell.title = isWeek ? "Open the week of " + FormatDateConfigured(day) : "Open " + FormatDateConfigured(day);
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
