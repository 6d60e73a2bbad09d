/* Plandoru: the system administration pages (system, settings, e-mail queue,
 * custom fields, categories). Data arrives as script variables written by the
 * service; user text is inserted with textContent only. */
"use strict";

/* ---- Small helpers of these pages ------------------------------------------ */

function ById(id) { return document.getElementById(id); }

/* A checkbox that stands for a hidden 0/1 input of the same form. */
function BindFlag(checkbox, hidden) {
  hidden.value = checkbox.checked ? "1" : "0";
  checkbox.addEventListener("change", function () { hidden.value = checkbox.checked ? "1" : "0"; });
}

function HiddenOf(form, name) {
  for (var i = 0; i < form.elements.length; i++) {
    var e = form.elements[i];
    if (e.name === name && e.type === "hidden") return e;
  }
  return null;
}

function YesNo(flag) { return flag ? "Yes" : "No"; }

/* A number as stored, with the configured decimal separator. */
function PlainNumber(value) {
  var sep = typeof decsep === "string" && decsep !== "" ? decsep : ".";
  return String(value).replace(".", sep);
}

/* Esc closes an editor panel; the panel's form keeps what was typed. */
function OpenEditor(panel, focusInput) {
  panel.hidden = false;
  if (focusInput) focusInput.focus();
}

function CloseOnEscape(panel) {
  panel.addEventListener("keydown", function (event) {
    if (event.key === "Escape") panel.hidden = true;
  });
}

/* ---- System page ------------------------------------------------------------- */

function InitSystemPage() {
  var held = {
    system: typeof pm_system_mgmt !== "undefined" && pm_system_mgmt === 1,
    fields: typeof pm_fields_write !== "undefined" && pm_fields_write === 1,
    root: typeof pm_root_manage !== "undefined" && pm_root_manage === 1
  };
  var parts = document.querySelectorAll("[data-needs]");
  for (var i = 0; i < parts.length; i++) {
    parts[i].hidden = !held[parts[i].getAttribute("data-needs")];
  }
  var backup = ById("backup-link");
  if (backup) BindDownload(backup, function () { return PageUrl({ page: "system", "do": "backup" }); });
}

/* ---- Settings page ------------------------------------------------------------ */

var SettingsDateFormats = ["yyyy-MM-dd", "MM/dd/yyyy", "dd/MM/yyyy", "dd-MM-yyyy", "dd.MM.yyyy",
                           "MM-dd-yyyy", "MM.dd.yyyy", "yyyy/MM/dd", "yyyy.MM.dd"];

function MinutesToTime(minutes) {
  var m = parseInt(minutes, 10);
  if (isNaN(m) || m < 0) m = 0;
  return Pad2(Math.floor(m / 60) % 24) + ":" + Pad2(m % 60);
}

function TimeToMinutes(text) {
  var parts = /^(\d{1,2}):(\d{2})/.exec(text || "");
  return parts ? String(parseInt(parts[1], 10) * 60 + parseInt(parts[2], 10)) : "";
}

function InitSettingsPage() {
  var form = ById("settings-form");
  ById("s-nf").value = numberformat_ix === 0 ? "0" : "1";
  var df = ById("s-df");
  var today = new Date();
  for (var i = 0; i < SettingsDateFormats.length; i++) {
    df.appendChild(el("option", { value: String(i) },
      SettingsDateFormats[i] + "  (" + FormatDate(today, SettingsDateFormats[i]) + ")"));
  }
  df.value = String(dateformat_ix >= 0 && dateformat_ix <= 8 ? dateformat_ix : 0);
  var dow = ById("s-datedow");
  dow.checked = datedow === 1;
  BindFlag(dow, HiddenOf(form, "datedow"));
  ById("s-cf").value = currency_symbol;
  ById("s-costf").value = costf;

  var fields = form.querySelectorAll("[data-cfg]");
  for (var f = 0; f < fields.length; f++) {
    var key = fields[f].getAttribute("data-cfg");
    if (Object.prototype.hasOwnProperty.call(cfg, key)) fields[f].value = cfg[key];
  }
  /* A setting never stored reads as the first choice ("None"). */
  var selects = form.querySelectorAll("select[data-cfg]");
  for (var c = 0; c < selects.length; c++) {
    if (selects[c].selectedIndex < 0) selects[c].selectedIndex = 0;
  }
  var remind = ById("s-remind");
  remind.checked = cfg.EmailReminder !== "" && cfg.EmailReminder !== "0";
  BindFlag(remind, HiddenOf(form, "EmailReminder"));
  var time = ById("s-time");
  time.value = MinutesToTime(cfg.EmailSendTime);

  /* The stored password never comes to the page: the field is sent only
   * when a new one was typed or the stored one is to be removed. */
  var pwd = ById("s-pwd");
  var clear = ById("s-pwd-clear");
  ById("s-pwd-hint").textContent = EmailPwdSet === 1
    ? "A password is stored. Leave the field empty to keep it."
    : "No password is stored.";
  clear.parentNode.hidden = EmailPwdSet !== 1;
  clear.addEventListener("change", function () {
    pwd.disabled = clear.checked;
    if (clear.checked) pwd.value = "";
  });

  form.addEventListener("submit", function () {
    HiddenOf(form, "EmailSendTime").value = TimeToMinutes(time.value) || cfg.EmailSendTime;
    if (pwd.value === "" && !clear.checked) pwd.disabled = true;
    if (clear.checked) { pwd.disabled = false; pwd.value = ""; }
  });
}

/* ---- E-mail queue page ---------------------------------------------------------- */

function InitEmailQueuePage() {
  var rows = ById("email-rows");
  var deleteForm = ById("email-delete-form");
  for (var i = 0; i < emails.length; i++) {
    (function (mail) {
      var button = el("button", { type: "button", className: "btn btn-small" }, "Delete");
      button.addEventListener("click", function () {
        deleteForm.elements.id.value = String(mail.id);
        if (window.confirm(deleteForm.getAttribute("data-confirm"))) deleteForm.submit();
      });
      var queued = mail.date instanceof Date ? FormatDateConfigured(mail.date) + " " +
        Pad2(mail.date.getHours()) + ":" + Pad2(mail.date.getMinutes()) : "";
      rows.appendChild(el("tr", null, [el("td", null, mail.to), el("td", null, mail.subj),
        el("td", { className: "col-date" }, queued), el("td", { className: "col-actions" }, button)]));
    })(emails[i]);
  }
  ById("email-empty").hidden = emails.length > 0;
  ById("email-table").parentNode.hidden = emails.length === 0;
  ById("email-clear").disabled = emails.length === 0;
  var addr = ById("t-addr");
  if (addr.value === "") addr.value = CarriedParam("addr") || super_email;
}

/* ---- Custom fields page ----------------------------------------------------------- */

var FieldKinds = { 0: "Text", 1: "Number", 2: "Category list" };
var FieldEntries = { 1: "Time", 2: "Expenses" };

function InitFieldsPage() {
  var panel = ById("field-editor");
  var form = ById("field-form");
  var enabled = ById("f-enabled");
  var required = ById("f-required");
  BindFlag(enabled, HiddenOf(form, "enabled"));
  BindFlag(required, HiddenOf(form, "required"));
  CloseOnEscape(panel);
  ById("f-fe").checked = fields_only_enabled === 1;

  function Edit(field) {
    ById("field-editor-title").textContent = field ? "Change field" : "New field";
    HiddenOf(form, "act").value = field ? "edit_field" : "add_field";
    var id = HiddenOf(form, "id");
    id.disabled = !field;
    id.value = field ? String(field.id) : "";
    ById("f-name").value = field ? field.name : "";
    /* Kind and entries never change once a field exists. */
    ById("f-datatype").disabled = !!field;
    ById("f-spendingtype").disabled = !!field;
    if (field) {
      ById("f-datatype").value = String(field.datatype);
      ById("f-spendingtype").value = String(field.spendingtype);
    }
    enabled.checked = field ? field.enabled === 1 : true;
    required.checked = field ? field.required === 1 : false;
    enabled.dispatchEvent(new Event("change"));
    required.dispatchEvent(new Event("change"));
    OpenEditor(panel, ById("f-name"));
  }
  ById("new-field").addEventListener("click", function () { Edit(null); });
  ById("cancel-field").addEventListener("click", function () { panel.hidden = true; });

  var rows = ById("field-rows");
  var deleteForm = ById("field-delete-form");
  for (var i = 0; i < fields.length; i++) {
    (function (field) {
      var actions = el("td", { className: "col-actions" });
      actions.appendChild(el("button", { type: "button", className: "btn btn-small",
        onclick: function () { Edit(field); } }, "Edit"));
      if (field.datatype === 2) {
        actions.appendChild(el("a", { className: "btn btn-small",
          href: PageUrl({ page: "categories", fieldid: field.id }) }, "Categories"));
      }
      if (pm_mgmt === 1) {
        actions.appendChild(el("button", { type: "button", className: "btn btn-small btn-danger",
          title: field.enabled === 1 ? "Disable the field first" : "",
          onclick: function () {
            if (!window.confirm("Delete the field \u201C" + field.name + "\u201D and every value stored in it?")) return;
            deleteForm.elements.id.value = String(field.id);
            deleteForm.submit();
          } }, "Delete"));
      }
      var row = el("tr", { className: field.enabled === 1 ? "" : "is-disabled" }, [
        el("td", null, field.name), el("td", null, FieldKinds[field.datatype] || String(field.datatype)),
        el("td", null, FieldEntries[field.spendingtype] || String(field.spendingtype)),
        el("td", null, YesNo(field.enabled === 1)), el("td", null, YesNo(field.required === 1)), actions]);
      rows.appendChild(row);
    })(fields[i]);
  }
  ById("field-empty").hidden = fields.length > 0;
  ById("field-table").parentNode.hidden = fields.length === 0;
}

/* ---- Categories page ---------------------------------------------------------------- */

function InitCategoriesPage() {
  if (typeof thefield === "undefined") return;
  ById("field-name").textContent = thefield.name;
  var panel = ById("cat-editor");
  var form = ById("cat-form");
  var listForm = ById("cat-list-form");
  HiddenOf(form, "fieldid").value = String(thefield.id);
  HiddenOf(listForm, "fieldid").value = String(thefield.id);
  var enabled = ById("c-enabled");
  BindFlag(enabled, HiddenOf(form, "enabled"));
  CloseOnEscape(panel);

  /* The tree in reading order: each category below its parent, indented. */
  var byParent = {};
  for (var i = 0; i < catlist.length; i++) {
    var p = catlist[i].parentid;
    (byParent[p] = byParent[p] || []).push(catlist[i]);
  }
  var ordered = [];
  function Walk(parentId, depth) {
    var kids = byParent[parentId] || [];
    for (var k = 0; k < kids.length; k++) {
      ordered.push({ cat: kids[k], depth: depth });
      Walk(kids[k].id, depth + 1);
    }
  }
  Walk(rootcatid, 0);

  var parentSelect = ById("c-parent");
  function FillParents(editing) {
    while (parentSelect.firstChild) parentSelect.removeChild(parentSelect.firstChild);
    parentSelect.appendChild(el("option", { value: String(rootcatid) }, "(top level)"));
    var skipDepth = -1;
    for (var j = 0; j < ordered.length; j++) {
      var o = ordered[j];
      /* A category cannot move below itself or its own sub-categories. */
      if (skipDepth >= 0 && o.depth > skipDepth) continue;
      skipDepth = -1;
      if (editing && o.cat.id === editing.id) { skipDepth = o.depth; continue; }
      parentSelect.appendChild(el("option", { value: String(o.cat.id) },
        "\u2003".repeat(o.depth) + o.cat.name));
    }
  }

  function Edit(cat) {
    ById("cat-editor-title").textContent = cat ? "Change category" : "New category";
    HiddenOf(form, "act").value = cat ? "edit_cat" : "add_cat";
    var id = HiddenOf(form, "id");
    id.disabled = !cat;
    id.value = cat ? String(cat.id) : "";
    FillParents(cat);
    parentSelect.value = String(cat ? cat.parentid : rootcatid);
    ById("c-name").value = cat ? cat.name : "";
    ById("c-costf").value = cat ? PlainNumber(cat.costf) : "1";
    enabled.checked = cat ? cat.enabled === 1 : true;
    enabled.dispatchEvent(new Event("change"));
    OpenEditor(panel, ById("c-name"));
  }
  ById("new-cat").addEventListener("click", function () { Edit(null); });
  ById("cancel-cat").addEventListener("click", function () { panel.hidden = true; });

  var rows = ById("cat-rows");
  var deleteButton = ById("delete-cats");
  function Selected() {
    var ids = [];
    var boxes = rows.querySelectorAll("input[type=checkbox]:checked");
    for (var b = 0; b < boxes.length; b++) ids.push(boxes[b].value);
    return ids;
  }
  for (var r = 0; r < ordered.length; r++) {
    (function (o) {
      var box = el("input", { type: "checkbox", value: String(o.cat.id),
        "aria-label": "Select " + o.cat.name });
      box.addEventListener("change", function () { deleteButton.disabled = Selected().length === 0; });
      var name = el("td", { className: "tree-label" }, o.cat.name);
      name.style.paddingLeft = (0.6 + o.depth * 1.4) + "em";
      rows.appendChild(el("tr", { className: o.cat.enabled === 1 ? "" : "is-disabled" }, [
        el("td", { className: "col-select" }, box), name,
        el("td", { className: "num" }, PlainNumber(o.cat.costf)),
        el("td", null, YesNo(o.cat.enabled === 1)),
        el("td", null, el("button", { type: "button", className: "btn btn-small",
          onclick: function () { Edit(o.cat); } }, "Edit"))]));
    })(ordered[r]);
  }
  ById("cat-empty").hidden = ordered.length > 0;
  ById("cat-table").parentNode.hidden = ordered.length === 0;
  listForm.addEventListener("submit", function () { HiddenOf(listForm, "ids").value = Selected().join("."); });
}
