/* Plandoru: scripts of the project pages (project list "project_list.htm").
 * Needs plandoru.js. The page data script declares pmcols (bool),
 * prjs_only_enabled, prjs_managed, prjmaxlevel, prjlist (project objects:
 * name, descr, code, id, parentid, enabled, status, manager, manager_email,
 * managerid, prio, progress, due (Date or ""), work, overrule, path, timespent,
 * expenses, pm_edit, pm_mgmt; hidden totals are negative) and pm_prjadd. */
"use strict";

/* Hours or money of a project; a negative value is a total the viewer may not
 * see. */
function ProjectAmount(value, decimals, prefix) {
  var n = Number(value);
  if (!isFinite(n) || n < 0) return "\u2013";
  return (prefix ? prefix + " " : "") + FormatNumber(n, decimals);
}

function ProjectLink(label, params, title) {
  return el("a", { href: PageUrl(params), title: title || null }, label);
}

function ProjectListColumns() {
  var columns = [
    { key: "sel", label: "", className: "col-select" },
    { key: "path", label: "Project" },
    { key: "manager", label: "Manager" },
    { key: "due", label: "Due" },
    { key: "progress", label: "Progress", className: "num" },
    { key: "prio", label: "Priority", className: "num" }
  ];
  if (window.pmcols === true) {
    columns.push({ key: "work", label: "Work (h)", className: "num" });
    columns.push({ key: "timespent", label: "Time spent (h)", className: "num" });
    columns.push({ key: "expenses", label: "Expenses", className: "num" });
  }
  columns.push({ key: "links", label: "" });
  return columns;
}

function ProjectCell(p, key) {
  switch (key) {
    case "sel":
      if (p.pm_mgmt !== 1) return "";
      return el("input", {
        type: "checkbox", className: "row-select", value: String(p.id),
        "aria-label": "Select " + (p.path || p.name)
      });
    case "path": {
      var label = ProjectLink(p.path || p.name, { page: "vproject", id: p.id }, p.descr || null);
      var parts = [label];
      if (p.enabled !== 1) parts.push(el("span", { className: "tag" }, "disabled"));
      return parts;
    }
    case "manager":
      if (p.manager_email) return el("a", { href: "mailto:" + p.manager_email }, p.manager);
      return p.manager;
    case "due":
      return p.due instanceof Date ? FormatDateConfigured(p.due) : "";
    case "progress":
      return FormatNumber(p.progress, 0) + " %";
    case "prio":
      return String(p.prio);
    case "work":
      return ProjectAmount(p.work, 1);
    case "timespent":
      return ProjectAmount(p.timespent, 1);
    case "expenses":
      return ProjectAmount(p.expenses, 2, typeof cursym === "string" ? cursym : "");
    case "links": {
      var links = [];
      if (p.pm_edit === 1) links.push(ProjectLink("Edit", { page: "project", id: p.id }));
      if (p.pm_mgmt === 1) links.push(ProjectLink("Rights", { page: "projectpm", id: p.id }));
      links.push(ProjectLink("Report", { page: "rproject", prj: p.id }));
      var out = [];
      for (var i = 0; i < links.length; i++) {
        if (i) out.push(" \u00b7 ");
        out.push(links[i]);
      }
      return out;
    }
  }
  return "";
}

function RenderProjectList() {
  var head = document.getElementById("project-head");
  var body = document.getElementById("project-rows");
  if (!head || !body) return;
  var list = Array.isArray(window.prjlist) ? window.prjlist : [];
  var columns = ProjectListColumns();
  for (var c = 0; c < columns.length; c++) {
    head.appendChild(el("th", { scope: "col", className: columns[c].className || null }, columns[c].label));
  }
  var anySelectable = false;
  for (var r = 0; r < list.length; r++) {
    var p = list[r];
    if (!p) continue;
    if (p.pm_mgmt === 1) anySelectable = true;
    var row = el("tr", { className: p.enabled !== 1 ? "is-disabled" : null });
    for (var k = 0; k < columns.length; k++) {
      row.appendChild(el("td", { className: columns[k].className || null }, ProjectCell(p, columns[k].key)));
    }
    body.appendChild(row);
  }
  document.getElementById("project-empty").hidden = list.length !== 0;
  document.getElementById("list-actions").hidden = !anySelectable;
}

function SelectedProjectIds() {
  var boxes = document.querySelectorAll("#project-rows input.row-select:checked");
  var ids = [];
  for (var i = 0; i < boxes.length; i++) ids.push(boxes[i].value);
  return ids;
}

function InitProjectList() {
  if (!document.getElementById("project-table")) return;
  var params = QueryParams();

  /* The filter shows what the list was made with. */
  document.getElementById("f-fe").checked = window.prjs_only_enabled !== 0;
  document.getElementById("f-mg").checked = window.prjs_managed === 1;
  document.getElementById("f-pmc").checked = window.pmcols === true;
  var lvl = document.getElementById("f-lvl");
  var level = String(typeof window.prjmaxlevel === "number" ? window.prjmaxlevel : -1);
  if (!lvl.querySelector("option[value='" + level.replace(/[^-0-9]/g, "") + "']")) {
    lvl.appendChild(el("option", { value: level }, level));
  }
  lvl.value = level;

  var add = document.getElementById("new-project");
  if (add && window.pm_prjadd === 1) add.hidden = false;

  RenderProjectList();

  /* Deleting keeps the filter for the page the redirect comes back to. */
  var form = document.getElementById("list-form");
  var keep = ["fe", "mg", "pmc", "lvl"];
  for (var i = 0; i < keep.length; i++) {
    if (params[keep[i]] !== undefined) SetHidden(form, keep[i], params[keep[i]]);
  }
  var button = document.getElementById("delete-selected");
  form.addEventListener("change", function () {
    button.disabled = SelectedProjectIds().length === 0;
  });
  form.addEventListener("submit", function (event) {
    var ids = SelectedProjectIds();
    if (ids.length === 0) {
      event.preventDefault();
      return;
    }
    SetHidden(form, "ids", ids.join("."));
  });
}

document.addEventListener("DOMContentLoaded", InitProjectList);
