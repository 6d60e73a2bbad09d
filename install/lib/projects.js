/* Plandoru: scripts of the project pages: the project list
 * ("project_list.htm"), the project browser ("projects.htm"), the project form
 * ("project.htm"), the project view with its notes ("vproject.htm") and the
 * rights pages ("projectpm.htm", "projectspm.htm"). Needs plandoru.js.
 *
 * Page data the service declares (each page has a part of it):
 *   tree_arrs[0]   the project tree below the root: cat(name, id[, children])
 *   prjlist        project objects: name, descr, code, id, parentid, enabled,
 *                  status, manager, manager_email, managerid, prio, progress,
 *                  due (Date or ""), work, overrule, path, timespent, expenses,
 *                  pm_edit, pm_mgmt (hidden figures are negative)
 *   pmcols, prjs_only_enabled, prjs_managed, prjmaxlevel, pm_prjadd, listprjid
 *   projectrootid, pm_system_mgmt, pm_fields_write, pm_root_manage
 *   theprj         one project object (null on the empty form)
 *   prjnotes       notes: t, added, edited, user_name, edit_user_name, id, mayedit
 *   mayaddnotes
 *   prjpms         grants: accessor, rights, applysub, id (projectspm: + obj)
 *   inhprjpms      inherited grants: accessor, rights, applysub, obj [kind,
 *                  target], id (-1: a manager of a project above)
 *   accessors      accessor, name, type (1 user, 2 group), userid, groupid, enabled
 *
 * Everything user-written reaches the page as text nodes (el, textContent). */
"use strict";

/* ---- Names of codes ---------------------------------------------------------- */

var ProjectStatusNames = { 1: "Planned", 2: "Active", 3: "On hold", 4: "Completed", 5: "Cancelled" };
var ProjectPriorityNames = { 0: "None", 1: "Low", 2: "Medium", 3: "High" };

function ProjectStatusText(code) {
  return ProjectStatusNames[code] || "Status " + code;
}

function ProjectPriorityText(code) {
  return ProjectPriorityNames[code] || String(code);
}

/* Hours or money of a project; a negative value is a total the viewer may not
 * see. */
function ProjectAmount(value, decimals, prefix) {
  var n = Number(value);
  if (!isFinite(n) || n < 0) return "\u2013";
  return (prefix ? prefix + " " : "") + FormatNumber(n, decimals);
}

function ProjectMoney(value) {
  return ProjectAmount(value, 2, typeof cursym === "string" ? cursym : "");
}

function ProjectLink(label, params, title) {
  return el("a", { href: PageUrl(params), title: title || null }, label);
}

/* Links separated by middle dots. */
function JoinedLinks(links) {
  var out = [];
  for (var i = 0; i < links.length; i++) {
    if (i) out.push(" \u00b7 ");
    out.push(links[i]);
  }
  return out;
}

function DateTimeText(date) {
  if (!(date instanceof Date) || isNaN(date.getTime())) return "";
  return FormatDateConfigured(date) + " " + Pad2(date.getHours()) + ":" + Pad2(date.getMinutes());
}

/* ---- The project tree ---------------------------------------------------------
 * tree_arrs[0] holds the projects below the root as nested cat() objects. The
 * index gives every node its parent and depth once, so paths, subtrees and the
 * pickers never search the tree again. Built without recursion: a deep tree
 * cannot exhaust the stack. */
function BuildProjectTree() {
  var rootId = typeof window.projectrootid === "number" ? window.projectrootid : -1;
  var root = { id: rootId, name: "All projects", parent: null, depth: 0, children: [], isRoot: true };
  var byId = {};
  byId[rootId] = root;
  var top = window.tree_arrs && Array.isArray(window.tree_arrs[0]) ? window.tree_arrs[0] : [];
  var pending = [[root, top]];
  var count = 0;
  while (pending.length) {
    var item = pending.pop();
    var parent = item[0], list = item[1];
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      if (!c) continue;
      var node = { id: c.id, name: c.name, parent: parent, depth: parent.depth + 1, children: [] };
      parent.children.push(node);
      byId[c.id] = node;
      count++;
      if (c.children && c.children.length) pending.push([node, c.children]);
    }
  }
  return { root: root, byId: byId, count: count };
}

/* "Customer projects \ Harbor Logistics": the names below the root. */
function TreePath(node) {
  var names = [];
  for (var n = node; n && !n.isRoot; n = n.parent) names.unshift(n.name);
  return names.join(" \\ ");
}

function TreeContains(ancestor, node) {
  for (var n = node; n; n = n.parent) {
    if (n === ancestor) return true;
  }
  return false;
}

/* Calls visit(node) for the node's descendants, parents before children, in
 * tree order. */
function WalkTree(node, visit) {
  var stack = node.children.slice().reverse();
  while (stack.length) {
    var n = stack.pop();
    visit(n);
    for (var i = n.children.length - 1; i >= 0; i--) stack.push(n.children[i]);
  }
}

/* Fills a <select> with the tree, indented. options: rootLabel (offer the root
 * with this label and the value rootValue), exclude (a node whose subtree is
 * left out), selected (an id). */
function FillProjectSelect(select, tree, options) {
  options = options || {};
  while (select.firstChild) select.removeChild(select.firstChild);
  var fragment = document.createDocumentFragment();
  if (options.rootLabel) {
    fragment.appendChild(el("option", { value: String(options.rootValue !== undefined ? options.rootValue : -1) },
      options.rootLabel));
  }
  var exclude = options.exclude || null;
  WalkTree(tree.root, function (n) {
    if (exclude && TreeContains(exclude, n)) return;
    var indent = new Array(n.depth).join("\u2003");
    fragment.appendChild(el("option", { value: String(n.id) }, indent + n.name));
  });
  select.appendChild(fragment);
  if (options.selected !== undefined && options.selected !== null) {
    select.value = String(options.selected);
  }
}

/* prjlist by project id. */
function ProjectObjectsById() {
  var map = {};
  var list = Array.isArray(window.prjlist) ? window.prjlist : [];
  for (var i = 0; i < list.length; i++) {
    if (list[i]) map[list[i].id] = list[i];
  }
  return map;
}

/* ---- Rights -------------------------------------------------------------------- */

var ProjectRightBits = [
  { bit: 0x1, tag: "read", label: "See the project, its details and notes" },
  { bit: 0x2, tag: "notes", label: "Write notes" },
  { bit: 0x4, tag: "book", label: "Book own time and expenses" },
  { bit: 0x8, tag: "edit", label: "Edit the project (status, progress, work)" },
  { bit: 0x10, tag: "edit all", label: "Change name, description, due date, priority, enabled; edit others' notes" },
  { bit: 0x20, tag: "manage", label: "Manage: manager, rights, inheritance, move, delete" },
  { bit: 0x40, tag: "add sub", label: "Create sub-projects" },
  { bit: 0x80, tag: "add sub + edit", label: "Create sub-projects and edit them" },
  { bit: 0x100, tag: "add sub + manage", label: "Create sub-projects and manage them; receive moved projects" },
  { bit: 0x200, tag: "figures", label: "See work, time spent and expenses", guarded: true },
  { bit: 0x400, tag: "read entries", label: "Read other users' entries", guarded: true },
  { bit: 0x800, tag: "book for others", label: "Book for other users; on the top project also accept time sheets", guarded: true }
];

/* The bits a grant gives with everything they imply (as the service counts
 * them). */
function ExpandProjectRights(r) {
  var chains = [[0x20, 0x10, 0x8, 0x4, 0x2, 0x1], [0x20, 0x100, 0x80, 0x40], [0x800, 0x400, 0x200]];
  for (var c = 0; c < chains.length; c++) {
    var chain = chains[c];
    for (var i = 0; i + 1 < chain.length; i++) {
      if (r & chain[i]) r |= chain[i + 1];
    }
  }
  return r;
}

var ReachNames = {
  0: "This project only",
  1: "With sub-projects",
  2: "With sub-projects, also past stops"
};

function ReachText(applysub) {
  return ReachNames[applysub] || "Reach " + applysub;
}

/* The granted bits as tags; the implied ones are in the title. */
function RightsTags(rights) {
  var tags = [];
  for (var i = 0; i < ProjectRightBits.length; i++) {
    if (rights & ProjectRightBits[i].bit) tags.push(el("span", { className: "right-tag" }, ProjectRightBits[i].tag));
  }
  if (!tags.length) tags.push(el("span", { className: "muted" }, "none"));
  var all = ExpandProjectRights(rights);
  var names = [];
  for (var k = 0; k < ProjectRightBits.length; k++) {
    if (all & ProjectRightBits[k].bit) names.push(ProjectRightBits[k].tag);
  }
  return el("span", { className: "right-tags", title: "Gives: " + (names.join(", ") || "nothing") }, tags);
}

function AccessorsById() {
  var map = {};
  var list = Array.isArray(window.accessors) ? window.accessors : [];
  for (var i = 0; i < list.length; i++) {
    if (list[i]) map[list[i].accessor] = list[i];
  }
  return map;
}

function AccessorCell(accessorId, byAccessor) {
  var a = byAccessor[accessorId];
  if (!a) return el("span", { className: "muted" }, "Accessor " + accessorId);
  var parts = [a.name];
  parts.push(el("span", { className: "tag" }, a.type === 2 ? "group" : "user"));
  if (a.type === 1 && a.enabled !== 1) parts.push(el("span", { className: "tag" }, "disabled"));
  return parts;
}

/* Groups first, then users, each by name. */
function FillAccessorSelect(select, selected) {
  while (select.firstChild) select.removeChild(select.firstChild);
  var list = (Array.isArray(window.accessors) ? window.accessors : []).slice();
  list.sort(function (a, b) {
    if (a.type !== b.type) return b.type - a.type;
    return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
  });
  var groups = el("optgroup", { label: "Groups" });
  var users = el("optgroup", { label: "Users" });
  for (var i = 0; i < list.length; i++) {
    var a = list[i];
    var label = a.name + (a.type === 1 && a.enabled !== 1 ? " (disabled)" : "");
    (a.type === 2 ? groups : users).appendChild(el("option", { value: String(a.accessor) }, label));
  }
  if (groups.children.length) select.appendChild(groups);
  if (users.children.length) select.appendChild(users);
  if (selected !== undefined && selected !== null) select.value = String(selected);
}

/* ---- Project list (project_list.htm) --------------------------------------------- */

function ProjectListColumns() {
  var columns = [
    { key: "sel", label: "", className: "col-select" },
    { key: "path", label: "Project" },
    { key: "manager", label: "Manager", className: "nowrap" },
    { key: "status", label: "Status", className: "nowrap" },
    { key: "due", label: "Due", className: "nowrap" },
    { key: "progress", label: "Progress", className: "num" },
    { key: "prio", label: "Priority" }
  ];
  if (window.pmcols === true) {
    columns.push({ key: "work", label: "Work (h)", className: "num" });
    columns.push({ key: "timespent", label: "Time spent (h)", className: "num" });
    columns.push({ key: "expenses", label: "Expenses", className: "num" });
  }
  columns.push({ key: "links", label: "", className: "nowrap" });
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
    case "status":
      return ProjectStatusText(p.status);
    case "due":
      return p.due instanceof Date ? FormatDateConfigured(p.due) : "";
    case "progress":
      return FormatNumber(p.progress, 0) + " %";
    case "prio":
      return ProjectPriorityText(p.prio);
    case "work":
      return ProjectAmount(p.work, 1);
    case "timespent":
      return ProjectAmount(p.timespent, 1);
    case "expenses":
      return ProjectMoney(p.expenses);
    case "links": {
      var links = [ProjectLink("Browse", { page: "projects", id: p.id })];
      if (p.pm_edit === 1) links.push(ProjectLink("Edit", { page: "project", id: p.id }));
      if (p.pm_mgmt === 1) links.push(ProjectLink("Rights", { page: "projectpm", id: p.id }));
      links.push(ProjectLink("Report", { page: "rproject", prj: p.id }));
      return JoinedLinks(links);
    }
  }
  return "";
}

/* A long list is drawn in part first: laying out a table of thousands of
 * rows takes the browser long, and the filters above usually narrow it. */
var ProjectListFirstRows = 250;

function ProjectListRow(p, columns) {
  var row = el("tr", { className: p.enabled !== 1 ? "is-disabled" : null });
  for (var k = 0; k < columns.length; k++) {
    row.appendChild(el("td", { className: columns[k].className || null }, ProjectCell(p, columns[k].key)));
  }
  return row;
}

function RenderProjectList(all) {
  var head = document.getElementById("project-head");
  var body = document.getElementById("project-rows");
  if (!head || !body) return;
  var list = (Array.isArray(window.prjlist) ? window.prjlist : []).filter(function (p) { return !!p; });
  var columns = ProjectListColumns();
  while (head.firstChild) head.removeChild(head.firstChild);
  while (body.firstChild) body.removeChild(body.firstChild);
  for (var c = 0; c < columns.length; c++) {
    head.appendChild(el("th", { scope: "col", className: columns[c].className || null }, columns[c].label));
  }
  var shown = all ? list.length : Math.min(list.length, ProjectListFirstRows);
  var rows = document.createDocumentFragment();
  var anySelectable = false;
  for (var r = 0; r < list.length; r++) {
    if (list[r].pm_mgmt === 1) anySelectable = true;
    if (r < shown) rows.appendChild(ProjectListRow(list[r], columns));
  }
  body.appendChild(rows);
  document.getElementById("project-empty").hidden = list.length !== 0;
  document.getElementById("list-actions").hidden = !anySelectable;
  var more = document.getElementById("show-all");
  more.hidden = shown >= list.length;
  more.textContent = "Show all " + list.length + " projects";
}

function SelectedIds(selector) {
  var boxes = document.querySelectorAll(selector);
  var ids = [];
  for (var i = 0; i < boxes.length; i++) ids.push(boxes[i].value);
  return ids;
}

/* A form that posts the checked boxes of its table as "ids". */
function WireIdsForm(form, boxSelector, button) {
  form.addEventListener("change", function () {
    button.disabled = SelectedIds(boxSelector).length === 0;
  });
  form.addEventListener("submit", function (event) {
    var ids = SelectedIds(boxSelector);
    if (ids.length === 0) {
      event.preventDefault();
      return;
    }
    SetHidden(form, "ids", ids.join("."));
  });
}

function InitProjectList() {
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

  RenderProjectList(false);
  document.getElementById("show-all").addEventListener("click", function () { RenderProjectList(true); });

  /* Deleting keeps the filter for the page the redirect comes back to. */
  var form = document.getElementById("list-form");
  var keep = ["fe", "mg", "pmc", "lvl"];
  for (var i = 0; i < keep.length; i++) {
    if (params[keep[i]] !== undefined) SetHidden(form, keep[i], params[keep[i]]);
  }
  WireIdsForm(form, "#project-rows input.row-select:checked", document.getElementById("delete-selected"));
}

/* ---- Project browser (projects.htm) ------------------------------------------------
 * The tree is drawn lazily: a node's children become elements only when the
 * node is opened, so two thousand projects cost what the open branches cost.
 * Choosing a project redraws the details beside the tree without a reload. */

var Browser = null;

function TreeRow(node) {
  var p = Browser.objects[node.id];
  var li = el("li", { role: "treeitem", "data-id": String(node.id) });
  var row = el("div", { className: "tree-row" });
  if (node.children.length) {
    row.appendChild(el("button", {
      type: "button", className: "tree-toggle", "aria-label": "Open " + node.name, "data-toggle": String(node.id)
    }, "\u25b8"));
    li.setAttribute("aria-expanded", "false");
  } else {
    row.appendChild(el("span", { className: "tree-leaf", "aria-hidden": "true" }, "\u2022"));
  }
  var link = el("a", {
    href: PageUrl({ page: "projects", id: node.id }), className: "tree-label", "data-select": String(node.id)
  }, node.name);
  if (!p) link.classList.add("is-unreadable");
  else if (p.enabled !== 1) link.classList.add("is-disabled");
  row.appendChild(link);
  li.appendChild(row);
  Browser.items[node.id] = li;
  return li;
}

function OpenTreeNode(node, open) {
  var li = Browser.items[node.id];
  if (!li || !node.children.length) return;
  var list = li.querySelector(":scope > ul");
  if (open && !list) {
    list = el("ul", { role: "group" });
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < node.children.length; i++) fragment.appendChild(TreeRow(node.children[i]));
    list.appendChild(fragment);
    li.appendChild(list);
  }
  if (list) list.hidden = !open;
  li.setAttribute("aria-expanded", open ? "true" : "false");
  var toggle = li.querySelector(":scope > .tree-row > .tree-toggle");
  if (toggle) {
    toggle.textContent = open ? "\u25be" : "\u25b8";
    toggle.setAttribute("aria-label", (open ? "Close " : "Open ") + node.name);
  }
}

/* Opens the branch down to the node so that it has an element. */
function RevealTreeNode(node) {
  var chain = [];
  for (var n = node.parent; n && !n.isRoot; n = n.parent) chain.unshift(n);
  for (var i = 0; i < chain.length; i++) OpenTreeNode(chain[i], true);
}

function DetailRow(list, label, value) {
  list.appendChild(el("dt", null, label));
  list.appendChild(el("dd", null, value === "" || value === null || value === undefined ? "\u2013" : value));
}

function RenderBrowserDetails(node) {
  var box = document.getElementById("browser-details");
  while (box.firstChild) box.removeChild(box.firstChild);
  var p = node.isRoot ? null : Browser.objects[node.id];

  /* Breadcrumb: every ancestor is a way up. */
  var crumbs = el("nav", { className: "crumbs", "aria-label": "Path" });
  var chain = [];
  for (var n = node.parent; n; n = n.parent) chain.unshift(n);
  for (var i = 0; i < chain.length; i++) {
    crumbs.appendChild(el("a", { href: PageUrl({ page: "projects", id: chain[i].id }), "data-select": String(chain[i].id) },
      chain[i].name));
    crumbs.appendChild(document.createTextNode(" \\ "));
  }
  if (chain.length) box.appendChild(crumbs);

  var title = el("h2", { id: "details-title" }, node.name);
  if (p && p.enabled !== 1) title.appendChild(el("span", { className: "tag" }, "disabled"));
  box.appendChild(title);

  var links = [];
  if (node.isRoot) {
    box.appendChild(el("p", { className: "muted" }, Browser.tree.count
      ? "Choose a project in the tree, or search for one by name."
      : "There are no projects you may see yet."));
    if (window.pm_root_manage === 1) links.push(ProjectLink("Rights of the top project", { page: "projectpm", id: node.id }));
    if (window.pm_prjadd === 1) links.push(ProjectLink("New project", { page: "newproject", parent: -1 }));
  } else if (!p) {
    box.appendChild(el("p", { className: "muted" },
      "You may not see the details of this project; it is shown because projects below it are yours."));
  } else {
    if (p.descr) box.appendChild(el("p", { className: "descr" }, p.descr));
    var facts = el("dl", { className: "facts" });
    DetailRow(facts, "Manager", p.manager_email ? el("a", { href: "mailto:" + p.manager_email }, p.manager) : p.manager);
    DetailRow(facts, "Status", ProjectStatusText(p.status));
    DetailRow(facts, "Priority", ProjectPriorityText(p.prio));
    DetailRow(facts, "Progress", FormatNumber(p.progress, 0) + " %");
    DetailRow(facts, "Due", p.due instanceof Date ? FormatDateConfigured(p.due) : "");
    DetailRow(facts, "Planned work", ProjectAmount(p.work, 1) + (Number(p.work) >= 0 ? " h" : ""));
    DetailRow(facts, "Time spent", ProjectAmount(p.timespent, 1) + (Number(p.timespent) >= 0 ? " h" : ""));
    DetailRow(facts, "Expenses", ProjectMoney(p.expenses));
    DetailRow(facts, "Rights from above", p.overrule === 1 ? "Stopped here" : "Inherited");
    box.appendChild(facts);
    links.push(ProjectLink("View and notes", { page: "vproject", id: p.id }));
    if (p.pm_edit === 1) links.push(ProjectLink("Edit", { page: "project", id: p.id }));
    if (p.pm_mgmt === 1) links.push(ProjectLink("Rights", { page: "projectpm", id: p.id }));
    links.push(ProjectLink("Report", { page: "rproject", prj: p.id }));
    if (window.pm_prjadd === 1) links.push(ProjectLink("New sub-project", { page: "newproject", parent: p.id }));
  }
  if (links.length) box.appendChild(el("p", { className: "detail-links" }, JoinedLinks(links)));

  if (node.children.length) {
    box.appendChild(el("h3", null, "Sub-projects (" + node.children.length + ")"));
    var subs = el("ul", { className: "sub-list" });
    for (var c = 0; c < node.children.length; c++) {
      var child = node.children[c];
      subs.appendChild(el("li", null, el("a", {
        href: PageUrl({ page: "projects", id: child.id }), "data-select": String(child.id)
      }, child.name)));
    }
    box.appendChild(subs);
  }

  /* Moving and deleting need the right to manage the project. */
  var manage = document.getElementById("manage-box");
  manage.hidden = !(p && p.pm_mgmt === 1);
  if (!manage.hidden) {
    document.getElementById("move-form").hidden = false;
    var move = document.getElementById("move-parent");
    move.setAttribute("data-for", String(node.id));
    move.disabled = true;
    move.removeAttribute("data-filled");
    while (move.firstChild) move.removeChild(move.firstChild);
    move.appendChild(el("option", { value: "" }, "Choose the new parent\u2026"));
    SetHidden(document.getElementById("move-form"), "id", p.id);
    SetHidden(document.getElementById("move-form"), "name", p.name);
    SetHidden(document.getElementById("move-form"), "sel", p.id);
    var del = document.getElementById("delete-form");
    SetHidden(del, "ids", p.id);
    SetHidden(del, "sel", node.parent ? node.parent.id : "");
    var delButton = document.getElementById("delete-project");
    delButton.disabled = node.children.length !== 0;
    document.getElementById("delete-hint").hidden = node.children.length === 0;
  }
  SetHidden(document.getElementById("recalc-form"), "sel", node.id);
}

function SelectBrowserNode(id, push) {
  var node = Browser.tree.byId[id] || Browser.tree.root;
  if (Browser.current) {
    var old = Browser.items[Browser.current.id];
    if (old) old.querySelector(".tree-label").removeAttribute("aria-current");
  }
  Browser.current = node;
  if (!node.isRoot) {
    /* The chosen project shows its branch, opened one level. */
    RevealTreeNode(node);
    OpenTreeNode(node, true);
    var li = Browser.items[node.id];
    if (li) {
      var label = li.querySelector(".tree-label");
      label.setAttribute("aria-current", "true");
      if (label.scrollIntoView) label.scrollIntoView({ block: "nearest" });
    }
  }
  RenderBrowserDetails(node);
  if (push) {
    var params = { page: "projects", id: node.id };
    if (window.prjs_only_enabled === 0) params.fe = 0;
    window.history.replaceState(null, "", PageUrl(params));
  }
}

/* Search by name over every project of the tree, as a flat list of paths. */
function RenderTreeSearch(text) {
  var results = document.getElementById("tree-results");
  var tree = document.getElementById("tree");
  while (results.firstChild) results.removeChild(results.firstChild);
  var query = text.trim().toLowerCase();
  results.hidden = query === "";
  tree.hidden = query !== "";
  if (query === "") return;
  var found = 0, limit = 200;
  var fragment = document.createDocumentFragment();
  WalkTree(Browser.tree.root, function (n) {
    if (found >= limit || String(n.name).toLowerCase().indexOf(query) < 0) return;
    found++;
    fragment.appendChild(el("li", null, el("a", {
      href: PageUrl({ page: "projects", id: n.id }), "data-select": String(n.id)
    }, TreePath(n))));
  });
  if (!found) fragment.appendChild(el("li", { className: "muted" }, "No project has this name."));
  if (found >= limit) fragment.appendChild(el("li", { className: "muted" }, "Only the first " + limit + " are shown."));
  results.appendChild(fragment);
}

function InitProjectBrowser() {
  Browser = { tree: BuildProjectTree(), objects: ProjectObjectsById(), items: {}, current: null };
  var treeList = document.getElementById("tree");
  var fragment = document.createDocumentFragment();
  for (var i = 0; i < Browser.tree.root.children.length; i++) fragment.appendChild(TreeRow(Browser.tree.root.children[i]));
  treeList.appendChild(fragment);

  document.getElementById("f-disabled").checked = window.prjs_only_enabled === 0;
  document.getElementById("f-disabled").addEventListener("change", function (event) {
    var params = { page: "projects", id: Browser.current ? Browser.current.id : -1 };
    if (event.target.checked) params.fe = 0;
    window.location.href = PageUrl(params);
  });
  if (window.pm_prjadd === 1) document.getElementById("new-project").hidden = false;
  if (window.pm_system_mgmt === 1) document.getElementById("recalc-form").hidden = false;
  for (var id in Browser.objects) {
    if (Browser.objects[id].pm_mgmt === 1) {
      document.getElementById("managed-rights-link").hidden = false;
      break;
    }
  }

  /* One listener for the tree, the search results and the details. */
  document.addEventListener("click", function (event) {
    var toggle = event.target.closest("[data-toggle]");
    if (toggle) {
      var node = Browser.tree.byId[toggle.getAttribute("data-toggle")];
      var li = Browser.items[node.id];
      OpenTreeNode(node, li.getAttribute("aria-expanded") !== "true");
      return;
    }
    var pick = event.target.closest("[data-select]");
    if (pick && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
      event.preventDefault();
      var search = document.getElementById("tree-search");
      if (search.value !== "" && pick.closest("#tree-results")) {
        search.value = "";
        RenderTreeSearch("");
      }
      SelectBrowserNode(pick.getAttribute("data-select"), true);
    }
  });

  var timer = null;
  document.getElementById("tree-search").addEventListener("input", function (event) {
    clearTimeout(timer);
    var text = event.target.value;
    timer = setTimeout(function () { RenderTreeSearch(text); }, 120);
  });

  /* The move picker is filled when it is first used: it lists every project
   * outside the chosen one's own subtree. */
  var move = document.getElementById("move-parent");
  var fillMove = function () {
    var node = Browser.current;
    if (!node || move.getAttribute("data-filled") === String(node.id)) return;
    FillProjectSelect(move, Browser.tree, { rootLabel: "(top level)", rootValue: -1, exclude: node });
    move.insertBefore(el("option", { value: "" }, "Choose the new parent\u2026"), move.firstChild);
    move.value = "";
    move.setAttribute("data-filled", String(node.id));
    move.disabled = false;
  };
  document.getElementById("move-start").addEventListener("click", function () {
    fillMove();
    move.focus();
  });
  move.addEventListener("focus", fillMove);
  document.getElementById("move-form").addEventListener("submit", function (event) {
    if (move.value === "") {
      event.preventDefault();
      fillMove();
      move.focus();
      return;
    }
    SetHidden(event.target, "parent", move.value);
  });

  /* After an edit or a move the service sends the browser back with "sel". */
  var params = QueryParams();
  var start = params.sel !== undefined && params.sel !== "" ? params.sel : window.listprjid;
  SelectBrowserNode(start, params.sel !== undefined);
}

/* ---- Project form (project.htm) ------------------------------------------------------ */

/* A new project the service refused comes back to this form with what was
 * typed (RefusedFormFields; the parent is chosen with the others). */
function RefillRefusedProject(form, typed) {
  var fields = ["name", "status", "prio", "due", "progress", "work", "descr"];
  for (var i = 0; i < fields.length; i++) {
    if (typed[fields[i]] !== undefined) form.elements[fields[i]].value = typed[fields[i]];
  }
  document.getElementById("p-enabled").checked = typed.enabled === "1";
}

function InitProjectForm() {
  var p = window.theprj || null;
  var tree = BuildProjectTree();
  var form = document.getElementById("project-form");
  var params = QueryParams();
  var typed = p ? null : RefusedFormFields();
  document.getElementById("form-title").textContent = p ? "Edit project" : "New project";
  document.title = (p ? "Edit project" : "New project") + " - " + document.title.replace(/^[^-]*- /, "");
  form.elements.act.value = p ? "edit_project" : "add_project";
  document.getElementById("save-project").textContent = p ? "Save project" : "Create project";

  var parentSelect = document.getElementById("p-parent");
  var own = p ? tree.byId[p.id] : null;
  /* A new project's parent: as typed before a refusal, else the one the
   * link names (a "New sub-project" link), else the top level. */
  var parentId = p ? p.parentid : typed && typed.parent !== undefined ? typed.parent :
    (params.parent !== undefined && params.parent !== "" ? params.parent : -1);
  FillProjectSelect(parentSelect, tree, { rootLabel: "(top level)", rootValue: -1, exclude: own });
  /* A parent outside the tree (the root, or one this user cannot see). */
  if (!tree.byId[parentId] || tree.byId[parentId].isRoot) {
    if (p && !tree.byId[parentId] && String(parentId) !== "-1") {
      parentSelect.appendChild(el("option", { value: String(parentId) }, "(current parent)"));
      parentSelect.value = String(parentId);
    } else {
      parentSelect.value = "-1";
    }
  } else {
    parentSelect.value = String(parentId);
  }

  if (p) {
    form.elements.name.value = p.name;
    form.elements.descr.value = p.descr;
    form.elements.status.value = String(p.status);
    if (form.elements.status.value !== String(p.status)) {
      form.elements.status.appendChild(el("option", { value: String(p.status) }, ProjectStatusText(p.status)));
      form.elements.status.value = String(p.status);
    }
    form.elements.prio.value = String(p.prio);
    if (form.elements.prio.value !== String(p.prio)) {
      form.elements.prio.appendChild(el("option", { value: String(p.prio) }, String(p.prio)));
      form.elements.prio.value = String(p.prio);
    }
    form.elements.progress.value = String(Math.round(Number(p.progress)));
    document.getElementById("p-enabled").checked = p.enabled === 1;
    form.elements.due.value = p.due instanceof Date ? DateToYmd(p.due) : "";
    SetHidden(form, "id", p.id);
    SetHidden(form, "sel", p.id);
    document.getElementById("form-path").textContent = p.path;
    document.getElementById("form-path").hidden = false;
    /* Without the right to see figures the planned work arrives hidden: the
     * field says so, and the service keeps the stored value whatever the
     * form sends for it. */
    if (Number(p.work) < 0) {
      form.elements.work.value = "";
      form.elements.work.placeholder = "hidden";
      form.elements.work.readOnly = true;
      document.getElementById("work-hint").hidden = false;
    } else {
      form.elements.work.value = FormatNumber(p.work, 1);
    }
  } else if (typed) {
    RefillRefusedProject(form, typed);
  } else {
    form.elements.status.value = "2";
    document.getElementById("p-enabled").checked = true;
    form.elements.work.value = "0";
  }
  document.getElementById("cancel-link").href = PageUrl({ page: "projects", id: p ? p.id : parentId });

  form.addEventListener("submit", function (event) {
    var name = form.elements.name.value.trim();
    if (name === "") {
      event.preventDefault();
      ShowMessage("ERR", "A project needs a name.");
      form.elements.name.focus();
      return;
    }
    var progress = Number(form.elements.progress.value);
    if (!isFinite(progress) || progress < 0 || progress > 100 || Math.round(progress) !== progress) {
      event.preventDefault();
      ShowMessage("ERR", "Progress is a whole number from 0 to 100.");
      form.elements.progress.focus();
      return;
    }
    var work = form.elements.work;
    if (!work.readOnly && work.value.trim() !== "") {
      var hours = ReadHours(work.value);
      if (hours === null) {
        event.preventDefault();
        ShowMessage("ERR", HoursProblem());
        work.focus();
        return;
      }
      work.value = NumberParam(hours);
    }
    if (!p) SetHidden(form, "sel", parentSelect.value === "-1" ? "" : parentSelect.value);
    if (work.value.trim() === "") work.value = "0";
  });
}

/* ---- Project view and notes (vproject.htm) ----------------------------------------- */

function NoteItem(note) {
  var head = el("div", { className: "note-head" }, [
    el("strong", null, note.user_name || "(unknown user)"),
    " \u00b7 " + DateTimeText(note.added)
  ]);
  if (note.edited instanceof Date) {
    head.appendChild(el("span", { className: "muted" },
      " \u00b7 edited" + (note.edit_user_name ? " by " + note.edit_user_name : "") + " " + DateTimeText(note.edited)));
  }
  var item = el("li", { className: "note", id: "note-" + note.id }, [head, el("div", { className: "note-text" }, note.t)]);
  if (note.mayedit === 1) {
    item.appendChild(el("div", { className: "note-actions" }, [
      el("button", { type: "button", className: "btn btn-small", "data-edit-note": String(note.id) }, "Edit"),
      el("button", { type: "button", className: "btn btn-small btn-danger", "data-delete-note": String(note.id) }, "Delete")
    ]));
  }
  return item;
}

function OpenNoteEditor(note) {
  var item = document.getElementById("note-" + note.id);
  var form = document.getElementById("note-edit-form");
  form.hidden = false;
  form.elements.text.value = note.t;
  SetHidden(form, "noteid", note.id);
  item.appendChild(form);
  form.elements.text.focus();
}

function InitProjectView() {
  var p = window.theprj;
  if (!p) return;
  document.getElementById("view-title").textContent = p.name;
  document.title = p.name + " - " + document.title.replace(/^[^-]*- /, "");
  document.getElementById("view-path").textContent = p.path;
  if (p.enabled !== 1) document.getElementById("view-title").appendChild(el("span", { className: "tag" }, "disabled"));
  if (p.descr) {
    var d = document.getElementById("view-descr");
    d.textContent = p.descr;
    d.hidden = false;
  }
  var facts = document.getElementById("view-facts");
  if (p.code) DetailRow(facts, "Code", p.code);
  DetailRow(facts, "Manager", p.manager_email ? el("a", { href: "mailto:" + p.manager_email }, p.manager) : p.manager);
  DetailRow(facts, "Status", ProjectStatusText(p.status));
  DetailRow(facts, "Priority", ProjectPriorityText(p.prio));
  DetailRow(facts, "Progress", FormatNumber(p.progress, 0) + " %");
  DetailRow(facts, "Due", p.due instanceof Date ? FormatDateConfigured(p.due) : "");
  DetailRow(facts, "Planned work", ProjectAmount(p.work, 1) + (Number(p.work) >= 0 ? " h" : ""));
  DetailRow(facts, "Time spent", ProjectAmount(p.timespent, 1) + (Number(p.timespent) >= 0 ? " h" : ""));
  DetailRow(facts, "Expenses", ProjectMoney(p.expenses));
  DetailRow(facts, "Rights from above", p.overrule === 1 ? "Stopped here" : "Inherited");

  var links = [ProjectLink("Project browser", { page: "projects", id: p.id })];
  if (p.pm_edit === 1) links.push(ProjectLink("Edit", { page: "project", id: p.id }));
  if (p.pm_mgmt === 1) links.push(ProjectLink("Rights", { page: "projectpm", id: p.id }));
  links.push(ProjectLink("Report", { page: "rproject", prj: p.id }));
  var box = document.getElementById("view-links");
  var joined = JoinedLinks(links);
  for (var i = 0; i < joined.length; i++) box.appendChild(typeof joined[i] === "string" ? document.createTextNode(joined[i]) : joined[i]);

  var notes = Array.isArray(window.prjnotes) ? window.prjnotes : [];
  var byId = {};
  var list = document.getElementById("notes");
  for (var n = 0; n < notes.length; n++) {
    byId[notes[n].id] = notes[n];
    list.appendChild(NoteItem(notes[n]));
  }
  document.getElementById("notes-empty").hidden = notes.length !== 0;
  document.getElementById("notes-count").textContent = notes.length ? " (" + notes.length + ")" : "";
  document.getElementById("note-add-form").hidden = window.mayaddnotes !== 1;

  var forms = document.querySelectorAll("form[data-project-id]");
  for (var f = 0; f < forms.length; f++) SetHidden(forms[f], "id", p.id);

  list.addEventListener("click", function (event) {
    var edit = event.target.closest("[data-edit-note]");
    if (edit) {
      OpenNoteEditor(byId[edit.getAttribute("data-edit-note")]);
      return;
    }
    var del = event.target.closest("[data-delete-note]");
    if (del) {
      if (!window.confirm("Delete this note?")) return;
      var form = document.getElementById("note-delete-form");
      SetHidden(form, "noteid", del.getAttribute("data-delete-note"));
      form.submit();
    }
  });
  document.getElementById("note-edit-cancel").addEventListener("click", function () {
    var form = document.getElementById("note-edit-form");
    form.hidden = true;
    document.getElementById("notes-section").appendChild(form);
  });
  document.getElementById("note-edit-form").addEventListener("keydown", function (event) {
    if (event.key === "Escape") document.getElementById("note-edit-cancel").click();
  });
}

/* ---- Rights editor (projectpm.htm, projectspm.htm) -------------------------------- */

function RightsCheckboxes(box) {
  var fragment = document.createDocumentFragment();
  for (var i = 0; i < ProjectRightBits.length; i++) {
    var r = ProjectRightBits[i];
    var id = "right-" + r.bit;
    var label = el("label", { className: "check right-check", "for": id }, [
      el("input", { type: "checkbox", id: id, value: String(r.bit), "data-bit": String(r.bit) }),
      el("span", null, [el("strong", null, r.tag), " \u2013 " + r.label]),
      r.guarded ? el("span", { className: "tag", title: "Granting it needs a system right" }, "restricted") : null,
      el("span", { className: "implied muted", hidden: true }, "(included)")
    ]);
    fragment.appendChild(label);
  }
  box.appendChild(fragment);
}

/* Shows the bits that the checked ones imply as checked and locked. */
function UpdateImpliedRights(box) {
  var inputs = box.querySelectorAll("input[data-bit]");
  var raw = 0;
  for (var i = 0; i < inputs.length; i++) {
    if (inputs[i].checked && !inputs[i].hasAttribute("data-implied")) raw |= Number(inputs[i].value);
  }
  var implied = ExpandProjectRights(raw) & ~raw;
  for (var k = 0; k < inputs.length; k++) {
    var input = inputs[k];
    var bit = Number(input.value);
    var byOthers = (implied & bit) !== 0;
    if (byOthers) {
      input.checked = true;
      input.disabled = true;
      input.setAttribute("data-implied", "");
    } else if (input.hasAttribute("data-implied")) {
      input.checked = false;
      input.disabled = false;
      input.removeAttribute("data-implied");
    }
    input.parentNode.querySelector(".implied").hidden = !byOthers;
  }
  return raw;
}

function SetRightsBoxes(box, rights) {
  var inputs = box.querySelectorAll("input[data-bit]");
  for (var i = 0; i < inputs.length; i++) {
    inputs[i].removeAttribute("data-implied");
    inputs[i].disabled = false;
    inputs[i].checked = (rights & Number(inputs[i].value)) !== 0;
  }
  UpdateImpliedRights(box);
}

/* The grant editor: add by default, edit after a row's Edit button. */
function InitGrantEditor(onEdit) {
  var form = document.getElementById("grant-form");
  var box = document.getElementById("rights-boxes");
  RightsCheckboxes(box);
  FillAccessorSelect(document.getElementById("g-accessor"));
  box.addEventListener("change", function () { UpdateImpliedRights(box); });
  var reset = function () {
    form.elements.act.value = "add_projectpm";
    SetHidden(form, "edit_id", "");
    form.elements.edit_id.disabled = true;
    document.getElementById("grant-title").textContent = "Add a grant";
    document.getElementById("grant-save").textContent = "Add grant";
    document.getElementById("grant-cancel").hidden = true;
    SetRightsBoxes(box, 0x4);
    form.querySelector("input[name=applysub][value='1']").checked = true;
  };
  reset();
  document.getElementById("grant-cancel").addEventListener("click", reset);
  form.addEventListener("submit", function (event) {
    var rights = UpdateImpliedRights(box);
    if (form.elements.accessor.value === "") {
      event.preventDefault();
      ShowMessage("ERR", "Choose the user or group that receives the rights.");
      return;
    }
    if (rights === 0) {
      event.preventDefault();
      ShowMessage("ERR", "Choose at least one right.");
      return;
    }
    SetHidden(form, "rights", rights);
  });
  return function (grant) {
    form.elements.act.value = "edit_projectpm";
    form.elements.edit_id.disabled = false;
    SetHidden(form, "edit_id", grant.id);
    FillAccessorSelect(form.elements.accessor, grant.accessor);
    if (form.elements.accessor.value !== String(grant.accessor)) {
      form.elements.accessor.appendChild(el("option", { value: String(grant.accessor) }, "Accessor " + grant.accessor));
      form.elements.accessor.value = String(grant.accessor);
    }
    SetRightsBoxes(box, grant.rights);
    var reach = form.querySelector("input[name=applysub][value='" + Number(grant.applysub) + "']");
    if (reach) reach.checked = true;
    document.getElementById("grant-title").textContent = "Edit the grant";
    document.getElementById("grant-save").textContent = "Save grant";
    document.getElementById("grant-cancel").hidden = false;
    if (onEdit) onEdit(grant);
    form.scrollIntoView({ block: "nearest" });
    form.elements.accessor.focus();
  };
}

/* The table of grants that may be changed here (own grants of a project, or
 * those of every managed project). */
function RenderGrantTable(grants, withProject, tree, editGrant) {
  var body = document.getElementById("grant-rows");
  var byAccessor = AccessorsById();
  var fragment = document.createDocumentFragment();
  for (var i = 0; i < grants.length; i++) {
    var g = grants[i];
    var row = el("tr");
    row.appendChild(el("td", { className: "col-select" }, el("input", {
      type: "checkbox", className: "row-select", value: String(g.id), "aria-label": "Select grant " + g.id
    })));
    if (withProject) {
      var node = tree.byId[g.obj[1]];
      var label = !node ? "Project " + g.obj[1] : node.isRoot ? "Top project (every project)" : TreePath(node);
      row.appendChild(el("td", null, ProjectLink(label, { page: "projectpm", id: g.obj[1] })));
    }
    row.appendChild(el("td", null, AccessorCell(g.accessor, byAccessor)));
    row.appendChild(el("td", null, RightsTags(g.rights)));
    row.appendChild(el("td", null, ReachText(g.applysub)));
    row.appendChild(el("td", null, el("button", { type: "button", className: "btn btn-small", "data-grant": String(i) }, "Edit")));
    fragment.appendChild(row);
  }
  body.appendChild(fragment);
  document.getElementById("grants-empty").hidden = grants.length !== 0;
  document.getElementById("grant-list-actions").hidden = grants.length === 0;
  body.addEventListener("click", function (event) {
    var button = event.target.closest("[data-grant]");
    if (button) editGrant(grants[Number(button.getAttribute("data-grant"))]);
  });
  WireIdsForm(document.getElementById("grant-list-form"), "#grant-rows input.row-select:checked",
    document.getElementById("grant-delete"));
}

function RenderInheritedGrants(list, tree) {
  var body = document.getElementById("inherited-rows");
  var byAccessor = AccessorsById();
  var fragment = document.createDocumentFragment();
  for (var i = 0; i < list.length; i++) {
    var g = list[i];
    var from;
    if (g.obj[0] === 0) {
      from = el("span", null, "System: every project");
    } else {
      var node = tree.byId[g.obj[1]];
      from = node && !node.isRoot ? ProjectLink(TreePath(node), { page: "projectpm", id: g.obj[1] })
        : String(g.obj[1]) === String(window.projectrootid) ? "Top project" : "Project " + g.obj[1];
    }
    var who = g.accessor === -1 ? el("span", { className: "muted" }, "(manager without user entry)")
      : AccessorCell(g.accessor, byAccessor);
    var rights = g.id === -1 ? el("span", { className: "right-tags" }, el("span", { className: "right-tag" }, "manager"))
      : RightsTags(g.rights);
    var reach = g.obj[0] === 0 ? "Every project" : ReachText(g.applysub);
    fragment.appendChild(el("tr", null, [
      el("td", null, who), el("td", null, rights), el("td", null, reach), el("td", null, from)
    ]));
  }
  body.appendChild(fragment);
  document.getElementById("inherited-empty").hidden = list.length !== 0;
}

function InitProjectRights() {
  var p = window.theprj;
  var tree = BuildProjectTree();
  document.getElementById("rights-path").textContent = p.path;
  document.title = "Rights: " + p.name + " - " + document.title.replace(/^[^-]*- /, "");
  var forms = document.querySelectorAll("form[data-project-id]");
  for (var f = 0; f < forms.length; f++) SetHidden(forms[f], "id", p.id);
  var links = [ProjectLink("Project browser", { page: "projects", id: p.id }), ProjectLink("View", { page: "vproject", id: p.id })];
  if (p.pm_edit === 1) links.push(ProjectLink("Edit", { page: "project", id: p.id }));
  var linkBox = document.getElementById("rights-links");
  var joined = JoinedLinks(links);
  for (var j = 0; j < joined.length; j++) linkBox.appendChild(typeof joined[j] === "string" ? document.createTextNode(joined[j]) : joined[j]);

  /* Manager: any user of the accessor list; without that list only the name. */
  var managerSelect = document.getElementById("m-manager");
  var users = (Array.isArray(window.accessors) ? window.accessors : []).filter(function (a) { return a.type === 1; });
  users.sort(function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
  for (var u = 0; u < users.length; u++) {
    managerSelect.appendChild(el("option", { value: String(users[u].userid) },
      users[u].name + (users[u].enabled !== 1 ? " (disabled)" : "")));
  }
  managerSelect.value = String(p.managerid);
  if (managerSelect.value !== String(p.managerid)) {
    managerSelect.insertBefore(el("option", { value: String(p.managerid) }, p.manager || "(unknown)"), managerSelect.firstChild);
    managerSelect.value = String(p.managerid);
  }
  document.getElementById("manager-name").textContent = p.manager || "(none)";
  document.getElementById("manager-form").hidden = users.length === 0;
  document.getElementById("manager-plain").hidden = users.length !== 0;
  document.getElementById("o-overrule").checked = p.overrule === 1;

  var own = Array.isArray(window.prjpms) ? window.prjpms : [];
  var edit = InitGrantEditor();
  RenderGrantTable(own, false, tree, edit);
  RenderInheritedGrants(Array.isArray(window.inhprjpms) ? window.inhprjpms : [], tree);
  document.getElementById("inherit-stopped").hidden = p.overrule !== 1;
  document.getElementById("no-accessors").hidden = Array.isArray(window.accessors) && window.accessors.length > 0;
}

function InitManagedRights() {
  var tree = BuildProjectTree();
  var grants = (Array.isArray(window.prjpms) ? window.prjpms : []).slice();
  /* Grouped by project in tree order. */
  var order = {};
  var position = 0;
  WalkTree(tree.root, function (n) { order[n.id] = ++position; });
  grants.sort(function (a, b) { return (order[a.obj[1]] || 0) - (order[b.obj[1]] || 0); });
  var select = document.getElementById("g-project");
  FillProjectSelect(select, tree, window.pm_root_manage === 1
    ? { rootLabel: "Top project (every project)", rootValue: tree.root.id } : {});
  var edit = InitGrantEditor(function (grant) {
    select.value = String(grant.obj[1]);
  });
  RenderGrantTable(grants, true, tree, edit);
  document.getElementById("no-accessors").hidden = Array.isArray(window.accessors) && window.accessors.length > 0;
  document.getElementById("grant-form").addEventListener("submit", function (event) {
    if (select.value === "") event.preventDefault();
  });
}

/* ---- Start -------------------------------------------------------------------------- */

document.addEventListener("DOMContentLoaded", function () {
  if (document.getElementById("project-table")) InitProjectList();
  if (document.getElementById("browser")) InitProjectBrowser();
  if (document.getElementById("project-form")) InitProjectForm();
  if (document.getElementById("project-view")) InitProjectView();
  if (document.getElementById("project-rights")) InitProjectRights();
  if (document.getElementById("managed-rights")) InitManagedRights();
});
