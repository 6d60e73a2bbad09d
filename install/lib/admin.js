/* Plandoru: scripts of the administration pages. Needs plandoru.js.
 * Each page group keeps its functions in a section of its own below. */
"use strict";

/* ==== Users, groups, system rights and the user list import ===============
 * Pages "users", "groups", "group", "grouppm", "systempm", "users_import",
 * "users_import_verify". The page data scripts declare (as each page has
 * them): accessors ([{accessor, name, type (1 user, 2 group), userid,
 * groupid, enabled}]), activeuserid, pm_add and pm_mgmt (0/1), only_enabled
 * and userlist ([{id, name, email, usr, enabled, managername, manager,
 * groups: [group accessor ids]}]), startfrom and pagesize, grouplist
 * ([{id, name, manager, managername, accessor}]), thegroup ({id, name,
 * manager, accessor}), groupmembers ([{id: member accessor id}]), sysaccess
 * ([{accessor, rights, syspart, id}]), and on the check page rawdata,
 * import_error, groups (names by group accessor id) and users ([{usr, name,
 * email, managername, groups, edit}]). */

var UsersPageSize = 15;

function AdminList(name) {
  var value = window[name];
  return Array.isArray(value) ? value : [];
}

/* The accessor entries by accessor id. */
function AccessorMap() {
  var map = {};
  var list = AdminList("accessors");
  for (var i = 0; i < list.length; i++) map[list[i].accessor] = list[i];
  return map;
}

function AccessorsOfType(type) {
  var out = [];
  var list = AdminList("accessors");
  for (var i = 0; i < list.length; i++) {
    if (list[i].type === type) out.push(list[i]);
  }
  out.sort(function (a, b) { return String(a.name).localeCompare(String(b.name)); });
  return out;
}

function AccessorLabel(entry) {
  if (!entry) return "(unknown)";
  return entry.type === 2 ? entry.name + " (group)" : entry.name;
}

/* Fills a select with options {value, text}; the chosen value is selected. */
function FillSelect(select, options, chosen) {
  while (select.firstChild) select.removeChild(select.firstChild);
  for (var i = 0; i < options.length; i++) {
    var option = el("option", { value: String(options[i].value) }, options[i].text);
    if (String(options[i].value) === String(chosen)) option.selected = true;
    select.appendChild(option);
  }
}

/* The users of the accessor list as options of a manager choice. */
function UserOptions(includeDisabled) {
  var users = AccessorsOfType(1);
  var options = [];
  for (var i = 0; i < users.length; i++) {
    if (!includeDisabled && users[i].enabled !== 1) continue;
    options.push({ value: users[i].userid, text: users[i].name + (users[i].enabled === 1 ? "" : " (disabled)") });
  }
  return options;
}

function ClearChildren(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

/* Checked row checkboxes of a table body, joined by "." as id lists are posted. */
function CheckedIds(container) {
  var boxes = container.querySelectorAll("input.row-select:checked");
  var ids = [];
  for (var i = 0; i < boxes.length; i++) ids.push(boxes[i].value);
  return ids.join(".");
}

/* A delete button that is enabled only while some row is selected. */
function WireSelection(container, button) {
  function update() {
    button.disabled = container.querySelectorAll("input.row-select:checked").length === 0;
  }
  container.addEventListener("change", update);
  update();
}

/* ---- Users page -------------------------------------------------------------- */

function UserGroupNames(user, accessorsById) {
  var names = [];
  var groups = user.groups || [];
  for (var i = 0; i < groups.length; i++) {
    var entry = accessorsById[groups[i]];
    if (entry) names.push(entry.name);
  }
  names.sort();
  return names.join(", ");
}

/* The download carries the session too when the browser keeps no cookies. */
function BindUserListDownload(link) {
  BindDownload(link, function () { return PageUrl({ page: "users", expformat: "csv" }); });
}

function InitUsersPage() {
  var users = AdminList("userlist");
  var accessorsById = AccessorMap();
  var canAdd = window.pm_add === 1;
  var canManage = window.pm_mgmt === 1;
  var me = typeof window.activeuserid === "number" ? window.activeuserid : -1;
  var start = typeof window.startfrom === "number" ? window.startfrom : 0;
  if (start < 0 || start >= users.length) start = Math.max(0, Math.floor((users.length - 1) / UsersPageSize) * UsersPageSize);

  document.getElementById("new-user").hidden = !canAdd;
  BindUserListDownload(document.getElementById("export-users"));
  document.getElementById("import-users").hidden = !canManage;
  var showDisabled = document.getElementById("f-fe");
  showDisabled.checked = window.only_enabled === 0;

  /* The filter travels with every form of the page, so an action brings the
   * same view back. */
  var forms = document.querySelectorAll("form[data-keep-filter]");
  for (var f = 0; f < forms.length; f++) SetHidden(forms[f], "fe", window.only_enabled === 0 ? "0" : "1");

  var body = document.getElementById("user-rows");
  var selectable = false;
  var shown = users.slice(start, start + UsersPageSize);
  for (var i = 0; i < shown.length; i++) {
    var u = shown[i];
    /* Deleting needs part-2 management or being the user's manager. */
    var mayDelete = (canManage || u.manager === me) && u.id !== me;
    if (mayDelete) selectable = true;
    var row = el("tr", { className: u.enabled === 1 ? null : "is-disabled" }, [
      el("td", { className: "col-select" }, mayDelete
        ? el("input", { type: "checkbox", className: "row-select", value: String(u.id), "aria-label": "Select " + u.usr })
        : ""),
      el("td", null, [u.usr, u.enabled === 1 ? null : el("span", { className: "tag" }, "disabled")]),
      el("td", null, u.name),
      el("td", null, u.email ? el("a", { href: "mailto:" + u.email }, u.email) : ""),
      el("td", null, u.managername),
      el("td", null, UserGroupNames(u, accessorsById)),
      /* Who may change whom is the service's decision (a manager may edit
       * the users it manages without any system right). */
      el("td", null, el("button", { type: "button", className: "btn btn-small", "data-edit": String(start + i) }, "Edit"))
    ]);
    body.appendChild(row);
  }
  document.getElementById("user-empty").hidden = users.length !== 0;
  document.getElementById("user-count").textContent =
    users.length === 0 ? "" : "Users " + (start + 1) + "\u2013" + (start + shown.length) + " of " + users.length;

  var listForm = document.getElementById("user-list-form");
  var deleteButton = document.getElementById("delete-users");
  document.getElementById("user-list-actions").hidden = !selectable;
  WireSelection(body, deleteButton);
  listForm.addEventListener("submit", function () {
    SetHidden(listForm, "ids", CheckedIds(body));
  });

  body.addEventListener("click", function (event) {
    var button = event.target.closest("button[data-edit]");
    if (button) OpenUserEditor(users[Number(button.getAttribute("data-edit"))]);
  });
  document.getElementById("new-user").addEventListener("click", function () { OpenUserEditor(null); });
  document.getElementById("cancel-user").addEventListener("click", CloseUserEditor);
  document.getElementById("user-form").addEventListener("submit", OnUserFormSubmit);
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape" && !document.getElementById("user-editor").hidden) CloseUserEditor();
  });
}

var EditedUser = null;

function OpenUserEditor(user) {
  EditedUser = user;
  var form = document.getElementById("user-form");
  form.reset();
  document.getElementById("user-editor-title").textContent = user ? "Edit user " + user.usr : "New user";
  SetHidden(form, "act", user ? "edit_user" : "add_user");
  SetHidden(form, "id", user ? user.id : "");
  form.elements["id"].disabled = !user;
  form.elements["username"].value = user ? user.usr : "";
  form.elements["name"].value = user ? user.name : "";
  form.elements["email"].value = user ? user.email : "";
  form.elements["password"].value = "";
  form.elements["password"].required = !user;
  document.getElementById("u-password-hint").textContent = user
    ? "Leave empty to keep the current password."
    : "The new user logs in with this password.";
  document.getElementById("u-enabled").checked = user ? user.enabled === 1 : true;
  var me = typeof window.activeuserid === "number" ? window.activeuserid : -1;
  FillSelect(form.elements["manager"], UserOptions(true), user ? user.manager : me);

  var box = document.getElementById("u-groups");
  ClearChildren(box);
  var groups = AccessorsOfType(2);
  var member = user ? user.groups || [] : [];
  for (var i = 0; i < groups.length; i++) {
    var input = el("input", { type: "checkbox", value: String(groups[i].groupid), "data-accessor": String(groups[i].accessor) });
    input.checked = member.indexOf(groups[i].accessor) >= 0;
    box.appendChild(el("label", { className: "check" }, [input, groups[i].name]));
  }
  document.getElementById("u-groups-empty").hidden = groups.length !== 0;

  var editor = document.getElementById("user-editor");
  editor.hidden = false;
  editor.scrollIntoView({ block: "nearest" });
  form.elements["username"].focus();
}

function CloseUserEditor() {
  document.getElementById("user-editor").hidden = true;
  EditedUser = null;
}

/* "grp" is one leading character and the group ids joined by "." ("g" alone:
 * no group). An edit sends it only when the memberships changed, so that a
 * manager who may change a user but not its groups can still save. */
function OnUserFormSubmit(event) {
  var form = event.target;
  var boxes = document.querySelectorAll("#u-groups input[type=checkbox]");
  var ids = [];
  var changed = false;
  var before = EditedUser ? EditedUser.groups || [] : [];
  for (var i = 0; i < boxes.length; i++) {
    var was = before.indexOf(Number(boxes[i].getAttribute("data-accessor"))) >= 0;
    if (boxes[i].checked) ids.push(boxes[i].value);
    if (boxes[i].checked !== was) changed = true;
  }
  var grp = SetHidden(form, "grp", "g" + ids.join("."));
  grp.disabled = EditedUser !== null && !changed;
  SetHidden(form, "enabled", document.getElementById("u-enabled").checked ? "1" : "0");
  if (form.elements["password"].value === "" && EditedUser === null) {
    event.preventDefault();
    ShowMessage("ERR", "A new user needs a password.");
    form.elements["password"].focus();
  }
}

/* ---- Groups page ------------------------------------------------------------- */

function InitGroupsPage() {
  var groups = AdminList("grouplist").slice();
  groups.sort(function (a, b) { return String(a.name).localeCompare(String(b.name)); });
  var canManage = window.pm_mgmt === 1;
  var me = typeof window.activeuserid === "number" ? window.activeuserid : -1;
  document.getElementById("add-group").hidden = window.pm_add !== 1;

  var body = document.getElementById("group-rows");
  for (var i = 0; i < groups.length; i++) {
    var g = groups[i];
    var mayManage = canManage || g.manager === me;
    /* The group pages are for the group's manager and user administrators. */
    var links = mayManage
      ? [el("a", { href: PageUrl({ page: "group", id: g.id }) }, "Settings"), " \u00b7 ",
         el("a", { href: PageUrl({ page: "grouppm", id: g.id }) }, "Members")]
      : [];
    body.appendChild(el("tr", null, [
      el("td", null, mayManage ? el("a", { href: PageUrl({ page: "group", id: g.id }) }, g.name) : g.name),
      el("td", null, g.managername),
      el("td", null, links),
      el("td", null, mayManage
        ? el("button", { type: "submit", className: "btn btn-small btn-danger", name: "id", value: String(g.id),
                         "data-confirm": "Delete the group " + g.name + "?" }, "Delete")
        : "")
    ]));
  }
  document.getElementById("group-empty").hidden = groups.length !== 0;
}

/* ---- Group pages ("group": settings, "grouppm": members) ---------------------- */

function GroupMemberIds() {
  var list = AdminList("groupmembers");
  var ids = [];
  for (var i = 0; i < list.length; i++) ids.push(list[i].id);
  return ids;
}

function FillGroupHead() {
  var group = window.thegroup || { id: -1, name: "", manager: -1, accessor: -1 };
  var titles = document.querySelectorAll("[data-group-name]");
  for (var i = 0; i < titles.length; i++) titles[i].textContent = group.name;
  var links = document.querySelectorAll("a[data-group-page]");
  for (var k = 0; k < links.length; k++) {
    links[k].href = PageUrl({ page: links[k].getAttribute("data-group-page"), id: group.id });
  }
  var idInputs = document.querySelectorAll("input[data-group-id]");
  for (var j = 0; j < idInputs.length; j++) idInputs[j].value = String(group.id);
  return group;
}

function MemberRows(body, selectable) {
  var byId = AccessorMap();
  var members = GroupMemberIds();
  var rows = [];
  for (var i = 0; i < members.length; i++) {
    var entry = byId[members[i]];
    rows.push({ accessor: members[i], entry: entry, label: entry ? entry.name : "(unknown " + members[i] + ")" });
  }
  rows.sort(function (a, b) { return a.label.localeCompare(b.label); });
  for (var r = 0; r < rows.length; r++) {
    var e = rows[r].entry;
    body.appendChild(el("tr", { className: e && e.enabled !== 1 ? "is-disabled" : null }, [
      selectable
        ? el("td", { className: "col-select" }, el("input", { type: "checkbox", className: "row-select",
            value: String(rows[r].accessor), "aria-label": "Select " + rows[r].label }))
        : null,
      el("td", null, [rows[r].label, e && e.enabled !== 1 ? el("span", { className: "tag" }, "disabled") : null]),
      el("td", null, e ? (e.type === 2 ? "Group" : "User") : "")
    ]));
  }
  return rows.length;
}

function InitGroupPage() {
  var group = FillGroupHead();
  document.getElementById("g-name").value = group.name;
  FillSelect(document.getElementById("g-manager"), UserOptions(false), group.manager);
  var count = MemberRows(document.getElementById("member-rows"), false);
  document.getElementById("member-empty").hidden = count !== 0;
}

function InitGroupMembersPage() {
  var group = FillGroupHead();
  var body = document.getElementById("member-rows");
  var count = MemberRows(body, true);
  document.getElementById("member-empty").hidden = count !== 0;
  document.getElementById("member-actions").hidden = count === 0;
  var removeForm = document.getElementById("remove-form");
  WireSelection(body, document.getElementById("remove-members"));
  removeForm.addEventListener("submit", function () { SetHidden(removeForm, "accs", CheckedIds(body)); });

  /* Candidates: every user and group that is not a member, the group itself
   * excepted. */
  var members = GroupMemberIds();
  var candidates = document.getElementById("add-candidates");
  var options = [];
  var all = AccessorsOfType(2).concat(AccessorsOfType(1));
  for (var i = 0; i < all.length; i++) {
    if (all[i].accessor === group.accessor || members.indexOf(all[i].accessor) >= 0) continue;
    options.push({ value: all[i].accessor, text: AccessorLabel(all[i]) + (all[i].enabled === 1 ? "" : " (disabled)") });
  }
  FillSelect(candidates, options, null);
  candidates.size = Math.min(10, Math.max(4, options.length));
  document.getElementById("add-empty").hidden = options.length !== 0;
  var addForm = document.getElementById("add-form");
  var addButton = document.getElementById("add-members");
  function update() { addButton.disabled = candidates.selectedOptions.length === 0; }
  candidates.addEventListener("change", update);
  update();
  addForm.addEventListener("submit", function () {
    var ids = [];
    for (var k = 0; k < candidates.selectedOptions.length; k++) ids.push(candidates.selectedOptions[k].value);
    SetHidden(addForm, "accs", ids.join("."));
  });
}

/* ---- System rights page --------------------------------------------------------- */

/* The rights that make sense in each system part; a grant shows any other
 * bit it holds by its number. */
var SystemParts = [
  { part: 1, label: "System", rights: [
    { bit: 0x1, label: "Read the system (settings, e-mail queue)" },
    { bit: 0x10, label: "Change the settings, queue e-mails, change others' time sheets" },
    { bit: 0x20, label: "Administer: everything, in every part and on every project" }] },
  { part: 2, label: "Users and groups", rights: [
    { bit: 0x1, label: "List users and groups" },
    { bit: 0x10, label: "Change users and their groups" },
    { bit: 0x100, label: "Add users and groups" },
    { bit: 0x20, label: "Manage: delete users, import user lists, manage every group" }] },
  { part: 3, label: "Custom fields and categories", rights: [
    { bit: 0x10, label: "Add and change fields and categories" },
    { bit: 0x20, label: "Delete fields" }] },
  { part: 4, label: "Granting project rights", rights: [
    { bit: 0x1000, label: "Grant \u201csee figures\u201d on projects" },
    { bit: 0x2000, label: "Grant \u201cread others' entries\u201d" },
    { bit: 0x4000, label: "Grant \u201cbook for others\u201d" }] }
];

function SystemPartInfo(part) {
  for (var i = 0; i < SystemParts.length; i++) {
    if (SystemParts[i].part === part) return SystemParts[i];
  }
  return null;
}

function RightsText(part, rights) {
  var info = SystemPartInfo(part);
  var names = [];
  var rest = rights;
  if (info) {
    for (var i = 0; i < info.rights.length; i++) {
      if (rights & info.rights[i].bit) {
        names.push(info.rights[i].label);
        rest &= ~info.rights[i].bit;
      }
    }
  }
  if (rest) names.push("other bits 0x" + rest.toString(16));
  return names.length ? names.join("; ") : "none";
}

function InitSystemRightsPage() {
  var grants = AdminList("sysaccess").slice();
  var byId = AccessorMap();
  grants.sort(function (a, b) { return a.syspart - b.syspart || a.id - b.id; });
  var body = document.getElementById("grant-rows");
  for (var i = 0; i < grants.length; i++) {
    var g = grants[i];
    var info = SystemPartInfo(g.syspart);
    /* A fixed grant came with the installation and can be neither changed
     * nor deleted: it offers neither. */
    var fixed = g.fixed === 1;
    body.appendChild(el("tr", null, [
      el("td", { className: "col-select" }, fixed ? null : el("input", { type: "checkbox", className: "row-select",
        value: String(g.id), "aria-label": "Select grant " + g.id })),
      el("td", null, AccessorLabel(byId[g.accessor])),
      el("td", null, info ? info.label : "Part " + g.syspart),
      el("td", null, [RightsText(g.syspart, g.rights), el("span", { className: "tag" }, "0x" + g.rights.toString(16))]),
      el("td", { className: "col-actions" }, fixed
        ? el("span", { className: "tag", title: "This grant came with the installation and cannot be changed." }, "fixed")
        : el("button", { type: "button", className: "btn btn-small", "data-edit": String(i) }, "Edit"))
    ]));
  }
  document.getElementById("grant-empty").hidden = grants.length !== 0;
  var listForm = document.getElementById("grant-list-form");
  WireSelection(body, document.getElementById("delete-grants"));
  listForm.addEventListener("submit", function () { SetHidden(listForm, "ids", CheckedIds(body)); });

  var accessorOptions = [];
  var all = AccessorsOfType(2).concat(AccessorsOfType(1));
  for (var a = 0; a < all.length; a++) {
    if (all[a].type === 1 && all[a].enabled !== 1) continue;
    accessorOptions.push({ value: all[a].accessor, text: AccessorLabel(all[a]) });
  }
  var partOptions = [];
  for (var p = 0; p < SystemParts.length; p++) partOptions.push({ value: SystemParts[p].part, text: SystemParts[p].label });

  var form = document.getElementById("grant-form");
  var partSelect = document.getElementById("s-part");
  FillSelect(partSelect, partOptions, 1);
  FillSelect(document.getElementById("s-accessor"), accessorOptions, null);
  partSelect.addEventListener("change", function () { FillRightBoxes(Number(partSelect.value), 0); });

  function openEditor(grant) {
    document.getElementById("grant-editor-title").textContent = grant ? "Edit grant" : "New grant";
    SetHidden(form, "act", grant ? "edit_systempm" : "add_systempm");
    SetHidden(form, "edit_id", grant ? grant.id : "").disabled = !grant;
    partSelect.value = String(grant ? grant.syspart : 1);
    /* The part of a stored grant cannot change. */
    partSelect.disabled = !!grant;
    SetHidden(form, "syspart", partSelect.value);
    if (grant) {
      var accessorSelect = document.getElementById("s-accessor");
      if (!byId[grant.accessor] || (byId[grant.accessor].type === 1 && byId[grant.accessor].enabled !== 1)) {
        accessorSelect.appendChild(el("option", { value: String(grant.accessor) }, AccessorLabel(byId[grant.accessor])));
      }
      accessorSelect.value = String(grant.accessor);
    }
    FillRightBoxes(grant ? grant.syspart : 1, grant ? grant.rights : 0);
    var editor = document.getElementById("grant-editor");
    editor.hidden = false;
    editor.scrollIntoView({ block: "nearest" });
    (grant ? document.getElementById("s-accessor") : partSelect).focus();
  }

  body.addEventListener("click", function (event) {
    var button = event.target.closest("button[data-edit]");
    if (button) openEditor(grants[Number(button.getAttribute("data-edit"))]);
  });
  document.getElementById("new-grant").addEventListener("click", function () { openEditor(null); });
  document.getElementById("cancel-grant").addEventListener("click", function () {
    document.getElementById("grant-editor").hidden = true;
  });
  form.addEventListener("submit", function (event) {
    var rights = 0;
    var boxes = document.querySelectorAll("#s-rights input[type=checkbox]");
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].checked) rights |= Number(boxes[i].value);
    }
    if (rights === 0) {
      event.preventDefault();
      ShowMessage("ERR", "Choose at least one right.");
      return;
    }
    SetHidden(form, "syspart", partSelect.value);
    SetHidden(form, "rights", String(rights));
  });
}

/* Checkboxes for the rights of a part; bits of the stored value that have no
 * box of their own are kept in a box of their own. */
function FillRightBoxes(part, rights) {
  var box = document.getElementById("s-rights");
  ClearChildren(box);
  var info = SystemPartInfo(part);
  var rest = rights;
  var list = info ? info.rights : [];
  for (var i = 0; i < list.length; i++) {
    var input = el("input", { type: "checkbox", value: String(list[i].bit) });
    input.checked = (rights & list[i].bit) !== 0;
    rest &= ~list[i].bit;
    box.appendChild(el("label", { className: "check check-block" }, [input, list[i].label]));
  }
  if (rest) {
    var other = el("input", { type: "checkbox", value: String(rest) });
    other.checked = true;
    box.appendChild(el("label", { className: "check check-block" }, [other, "Other bits 0x" + rest.toString(16)]));
  }
}

/* ---- User list import pages ------------------------------------------------------- */

function InitUserImportPage() {
  BindUserListDownload(document.getElementById("export-current-list"));
}

function InitUserImportVerifyPage() {
  var users = AdminList("users");
  var names = Array.isArray(window.groups) ? window.groups : [];
  var failed = window.import_error === 1;
  var body = document.getElementById("import-rows");
  var created = 0;
  for (var i = 0; i < users.length; i++) {
    var u = users[i];
    var groupNames = [];
    for (var g = 0; g < u.groups.length; g++) {
      var name = names[u.groups[g]];
      if (typeof name === "string") groupNames.push(name);
    }
    if (u.edit !== 1) created++;
    body.appendChild(el("tr", null, [
      el("td", null, el("span", { className: u.edit === 1 ? "tag" : "tag tag-new" }, u.edit === 1 ? "update" : "new")),
      el("td", null, u.usr),
      el("td", null, u.name),
      el("td", null, u.email),
      el("td", null, u.managername),
      el("td", null, groupNames.join(", "))
    ]));
  }
  var columns = [];
  var header = [];
  for (var key in names) {
    if (Object.prototype.hasOwnProperty.call(names, key) && typeof names[key] === "string") header.push(names[key]);
  }
  columns = header.length ? header.join(", ") : "none";
  document.getElementById("import-summary").textContent = users.length === 0
    ? "The file holds no users."
    : users.length + (users.length === 1 ? " user" : " users") + " in the file: " + created + " new, " +
      (users.length - created) + " to update. Group columns: " + columns + ".";
  document.getElementById("import-empty").hidden = users.length !== 0;
  document.getElementById("import-table").hidden = users.length === 0;
  document.getElementById("import-failed").hidden = !failed;

  var form = document.getElementById("import-form");
  var canImport = !failed && users.length > 0 && typeof window.rawdata === "string";
  form.hidden = !canImport;
  if (canImport) SetHidden(form, "importdata", window.rawdata);
}
