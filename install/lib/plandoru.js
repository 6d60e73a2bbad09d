/* Plandoru: the base script of every page.
 *
 * The service writes page data as script text that calls the constructors and
 * functions below (cat, DataObj, DataObjTime, DataObjCost, DayTotal, MakeDate,
 * the YAHOO sort constants) and HTML fragments whose links call ToPart,
 * pagebrowse and OnSheetAction. Those calls happen while the page is parsed, so
 * this file is loaded in <head>, before any data script, and without "defer".
 * The constructors are called without "new": they are factories.
 *
 * User text (names, notes, paths, e-mail addresses) reaches the page only as
 * text nodes (textContent); nothing here builds markup from strings.
 */
"use strict";

/* ---- Sort direction constants --------------------------------------------
 * The list pages receive "var sortdir = YAHOO.widget.DataTable.CLASS_ASC;".
 * There is no YUI here; the values are what the pages post back as "sortdir",
 * and the service sorts ascending exactly for "asc". */
var YAHOO = window.YAHOO || {};
YAHOO.widget = YAHOO.widget || {};
YAHOO.widget.DataTable = YAHOO.widget.DataTable || {};
YAHOO.widget.DataTable.CLASS_ASC = "asc";
YAHOO.widget.DataTable.CLASS_DESC = "desc";

/* ---- Cookie "a" -------------------------------------------------------------
 * The service keeps the session in a cookie only when the browser sends a
 * non-empty cookie "a"; without it every link and form has to carry the
 * session id. Setting it on every page switches a browser that can keep
 * cookies to the cookie mode from its next request on. */
function CookieValue(name) {
  var parts = document.cookie ? document.cookie.split(";") : [];
  for (var i = 0; i < parts.length; i++) {
    var p = parts[i].replace(/^\s+/, "");
    var eq = p.indexOf("=");
    if (eq > 0 && p.substring(0, eq) === name) return p.substring(eq + 1);
  }
  return "";
}

function EnsureCookieA() {
  if (CookieValue("a") === "") {
    document.cookie = "a=1; path=/; SameSite=Lax";
  }
}
EnsureCookieA();

/* ---- Session and addresses ---------------------------------------------------- */

/* The session id, when the page carries it in a hidden input (cookie-less
 * mode: the service then puts it into "firstb"); "" in cookie mode. */
function SessionId() {
  var input = document.querySelector("input[type=hidden][name=session]");
  return input ? input.value : "";
}

/* "/?name=value&..." for the given parameters, with the session id added when
 * the page works without cookies. Values are URL-encoded. */
function PageUrl(params) {
  var pairs = [];
  var hasSession = false;
  if (params) {
    for (var name in params) {
      if (!Object.prototype.hasOwnProperty.call(params, name)) continue;
      var value = params[name];
      if (value === null || value === undefined) continue;
      if (name === "session") hasSession = true;
      pairs.push(encodeURIComponent(name) + "=" + encodeURIComponent(String(value)));
    }
  }
  var sid = SessionId();
  if (sid !== "" && !hasSession) pairs.push("session=" + encodeURIComponent(sid));
  return pairs.length ? "/?" + pairs.join("&") : "/";
}

/* The current address's query parameters as an object (last value wins,
 * like the service's own parameter list). */
function QueryParams() {
  var result = {};
  var q = window.location.search.replace(/^\?/, "");
  if (q === "") return result;
  var pairs = q.split("&");
  for (var i = 0; i < pairs.length; i++) {
    if (pairs[i] === "") continue;
    var eq = pairs[i].indexOf("=");
    var name = eq < 0 ? pairs[i] : pairs[i].substring(0, eq);
    var value = eq < 0 ? "" : pairs[i].substring(eq + 1);
    try {
      result[decodeURIComponent(name.replace(/\+/g, " "))] = decodeURIComponent(value.replace(/\+/g, " "));
    } catch (e) {
      /* a malformed escape: keep the raw text rather than lose the parameter */
      result[name] = value;
    }
  }
  return result;
}

/* A value a form posted that the service carried into the address of its
 * redirect after the action: the service encodes the value as it arrived,
 * still encoded by the form, so it comes back encoded twice ("@" as
 * "%2540"); decoded once more here. "" when the address lacks it. */
function CarriedParam(name) {
  var value = QueryParams()[name];
  if (value === undefined) return "";
  try {
    return decodeURIComponent(value.replace(/\+/g, " "));
  } catch (e) {
    return value;
  }
}

/* This page's form as the user typed it, when the service refused his post
 * of it just before and sent him back here: the page's "refusedform" (pairs
 * of name and text, which the service writes only then) as name -> text;
 * null on any other showing of the page. */
function RefusedFormFields() {
  var pairs = window.refusedform;
  if (!pairs) return null;
  var fields = Object.create(null);
  for (var i = 0; i < pairs.length; i++) fields[pairs[i][0]] = pairs[i][1];
  return fields;
}

/* The links of the service's fragments are href="#" with an onclick that
 * does not always return false; a following jump to "#" must not get in the
 * way of the navigation the handler started. */
function CancelLinkDefault() {
  var event = window.event;
  if (event && event.type === "click" && typeof event.preventDefault === "function") event.preventDefault();
}

/* Main menu entries call ToPart('part'); return false; */
function ToPart(part) {
  CancelLinkDefault();
  window.location.href = PageUrl({ page: part });
  return false;
}

/* The page browser of the list pages calls pagebrowse(start): 0 is the
 * first page, -1 the last, anything else the index of the first row. A list
 * page that keeps its view in its own form sets window.OnPageBrowse to take
 * over; otherwise the current address is reloaded with the new start. */
function pagebrowse(start) {
  CancelLinkDefault();
  if (typeof window.OnPageBrowse === "function") {
    window.OnPageBrowse(start);
    return false;
  }
  var params = QueryParams();
  params.startfrom = String(start);
  window.location.href = PageUrl(params);
  return false;
}

/* ---- Dates -----------------------------------------------------------------
 * The service writes plain dates as "y-m-d" without leading zeros and expects
 * them back in that order (leading zeros are fine). */
function MakeDate(ymd) {
  if (ymd instanceof Date) return new Date(ymd.getFullYear(), ymd.getMonth(), ymd.getDate());
  var m = /^\s*(\d{1,4})-(\d{1,2})-(\d{1,2})\s*$/.exec(String(ymd === undefined || ymd === null ? "" : ymd));
  if (!m) return null;
  var y = parseInt(m[1], 10), mo = parseInt(m[2], 10), d = parseInt(m[3], 10);
  var date = new Date(y, mo - 1, d);
  date.setFullYear(y); /* years below 100 would otherwise land in the 1900s */
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date;
}

function Pad2(n) {
  return (n < 10 ? "0" : "") + n;
}

/* "yyyy-MM-dd", the form every date is posted in. */
function DateToYmd(date) {
  if (!(date instanceof Date) || isNaN(date.getTime())) return "";
  var y = String(date.getFullYear());
  while (y.length < 4) y = "0" + y;
  return y + "-" + Pad2(date.getMonth() + 1) + "-" + Pad2(date.getDate());
}

function AddDays(date, days) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

/* Weeks run Sunday to Saturday on every page, as on the service; a time
 * sheet's week is sent and stored by its Monday, its second day. */
function WeekSunday(date) {
  return AddDays(date, -date.getDay());
}

/* A week named as the pages show it: its Sunday to its Saturday. */
function WeekText(date) {
  var sunday = WeekSunday(date);
  return FormatDateConfigured(sunday) + " \u2013 " + FormatDateConfigured(AddDays(sunday, 6));
}

var DayNamesShort = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
var MonthNamesShort = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/* Formats a date with either pattern style the service hands out:
 * "dateformatw" ("yyyy-MM-dd", "dd.MM.yyyy", ...) or "dateformatc"
 * (strftime style: %Y %m %d %a %b %e %%). Empty text for no date. */
function FormatDate(date, pattern) {
  if (!(date instanceof Date) || isNaN(date.getTime())) return "";
  if (pattern === undefined || pattern === null || pattern === "") pattern = "%Y-%m-%d";
  if (pattern.indexOf("%") < 0) {
    return pattern.replace(/yyyy|MM|dd/g, function (token) {
      if (token === "yyyy") return String(date.getFullYear());
      if (token === "MM") return Pad2(date.getMonth() + 1);
      return Pad2(date.getDate());
    });
  }
  return pattern.replace(/%([%YmdeabB])/g, function (all, code) {
    switch (code) {
      case "Y": return String(date.getFullYear());
      case "m": return Pad2(date.getMonth() + 1);
      case "d": return Pad2(date.getDate());
      case "e": return String(date.getDate());
      case "a": return DayNamesShort[date.getDay()];
      case "b": return MonthNamesShort[date.getMonth()];
      case "B": return MonthNamesShort[date.getMonth()];
      default: return "%";
    }
  });
}

/* The configured short date of the page ("dateformatc" from "config"). */
function FormatDateConfigured(date) {
  return FormatDate(date, typeof dateformatc === "string" ? dateformatc : "");
}

/* ---- Numbers ---------------------------------------------------------------- */

/* A number with the configured decimal separator ("decsep" from "config"). */
function FormatNumber(value, decimals) {
  var n = Number(value);
  if (!isFinite(n)) return "";
  var text = n.toFixed(decimals === undefined ? 2 : decimals);
  var sep = typeof decsep === "string" && decsep !== "" ? decsep : ".";
  return sep === "." ? text : text.replace(".", sep);
}

/* ---- Hours and amounts as people type them ---------------------------------------
 * Every form that takes hours reads them with ReadHours, so "1.5", "1,5" and
 * "1:30" mean the same on every page. Anything else ("1 1/2", "8,5 Std.") is
 * refused with HoursProblem() instead of guessed at: the service keeps only
 * the digits of a text, so a guess it cannot see would book 112 or 85 hours. */

/* A decimal with "." or "," as its point ("12", "1,5", ".5"); null otherwise. */
function ReadDecimal(text) {
  var t = String(text === null || text === undefined ? "" : text).replace(/^\s+|\s+$/g, "");
  if (!/^(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return null;
  return parseFloat(t.replace(",", "."));
}

/* Hours as a decimal (see ReadDecimal) or as h:mm ("0:45" is 0.75); null
 * for any other text. */
function ReadHours(text) {
  var t = String(text === null || text === undefined ? "" : text).replace(/^\s+|\s+$/g, "");
  var m = /^(\d+):([0-5]?\d)$/.exec(t);
  if (m) return parseInt(m[1], 10) + parseInt(m[2], 10) / 60;
  return ReadDecimal(t);
}

/* A number as the service reads it back exactly: a decimal point, at most
 * four decimals (a minute is 0.0167 h). */
function NumberParam(value) {
  return String(Math.round(value * 10000) / 10000);
}

/* "1.5 or 1:30", with the configured decimal separator. */
function HoursExample() {
  return FormatNumber(1.5, 1) + " or 1:30";
}

/* The one message for hours that cannot be read. */
function HoursProblem() {
  return "Enter the hours, for example " + HoursExample() + ".";
}

/* ---- Entry actions in the background --------------------------------------------
 * The entry actions answer a request with "async" and "page" =
 * "spendings_weekly" with the week's rows and the action's result text
 * ("actres") instead of a redirect, so a form that posts this way keeps what
 * was typed when the service refuses it. */

/* The reply's texts are escaped for a script (\> \< \' \/ \xNN), which JSON
 * does not know; turn those escapes into JSON ones before parsing, leaving
 * every other escape (\\ \" \n \uXXXX ...) as it is. */
function ParseWeekReply(text) {
  var json = text.replace(/\\(x[0-9a-fA-F]{2}|[\s\S])/g, function (all, escaped) {
    if (escaped.length === 3) return "\\u00" + escaped.substring(1);
    if (escaped === ">" || escaped === "<" || escaped === "'") return escaped;
    return all;
  });
  return JSON.parse(json);
}

/* A 503 turns a request away for the service's own limits or its stop,
 * with nothing stored: its plain text says why and when to try again. A
 * reply of another kind (the body was refused unread) gets a text of ours. */
function TurnedAwayText(answer) {
  var text = answer.text.replace(/^\s+|\s+$/g, "");
  if (/^text\/plain/i.test(answer.type) && text !== "") return text.substring(0, 300);
  return "The service cannot take the entry just now. What you typed is kept; save again in a moment.";
}

/* Posts params (act, the entry's fields; "seldate" and "user" choose the
 * week of the reply) and calls done(reply, problem): reply is the parsed
 * week (its "actres" empty when the action succeeded), or null with a text
 * that says what went wrong. */
function PostEntryActionAsync(params, done) {
  params.async = "1";
  params.page = "spendings_weekly";
  var sid = SessionId();
  if (sid !== "") params.session = sid;
  var pairs = [];
  for (var name in params) {
    if (Object.prototype.hasOwnProperty.call(params, name) && params[name] !== undefined) {
      pairs.push(encodeURIComponent(name) + "=" + encodeURIComponent(params[name]));
    }
  }
  fetch("/", {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: pairs.join("&")
  }).then(function (response) {
    return response.text().then(function (text) {
      return { status: response.status, type: response.headers.get("Content-Type") || "", text: text };
    });
  }).then(function (answer) {
    var text = answer.text.replace(/^\s+/, "");
    if (answer.status === 503) {
      done(null, TurnedAwayText(answer));
      return;
    }
    if (answer.status !== 200 || text.charAt(0) !== "{") {
      done(null, "The service did not take the entry (the session may have ended). What you typed is kept: log in again in another tab, then save once more.");
      return;
    }
    var reply;
    try {
      reply = ParseWeekReply(text);
    } catch (e) {
      done(null, "The service's answer could not be read. What you typed is kept; reload the page to see the stored entries.");
      return;
    }
    done(reply, reply.actres || "");
  }, function () {
    done(null, "The service cannot be reached. What you typed is kept; save again when the connection is back.");
  });
}

/* ---- Constructors the page data calls ---------------------------------------- */

/* Tree node of the project and category trees (tree_arrs). */
function cat(name, id, children) {
  return { name: name, id: id, children: children ? Array.prototype.slice.call(children) : [] };
}

function MakeEntry(kind, id, ymd, prj, customs, amount, userid) {
  return {
    kind: kind,            /* 0 list row, 1 time, 2 expense */
    id: id,
    date: ymd,             /* "y-m-d" as sent */
    day: MakeDate(ymd),    /* the same as a Date, null when none */
    prj: prj,              /* {id[, disp]} */
    customs: customs || [],
    amount: amount,
    userid: userid
  };
}

/* Rows of the entry lists: DataObj(id, "y-m-d", {id[,disp]}, [customs], amount, userid). */
function DataObj(id, ymd, prj, customs, amount, userid) {
  return MakeEntry(0, id, ymd, prj, customs, amount, userid);
}
function DataObjTime(id, ymd, prj, customs, amount, userid) {
  return MakeEntry(1, id, ymd, prj, customs, amount, userid);
}
function DataObjCost(id, ymd, prj, customs, amount, userid) {
  return MakeEntry(2, id, ymd, prj, customs, amount, userid);
}

/* A day total of the weekly page; the same keys as the asynchronous reply. */
function DayTotal(ymd, formatted, plain) {
  return { date: ymd, amount: formatted, damount: plain };
}

/* ---- Trees of the page data ----------------------------------------------------
 * "trees" writes tree_arrs[0] (the projects) and tree_arrs[field id] (the
 * categories of a list field) as nested cat() nodes. */

/* The flat list of a tree of cat() nodes: {id, name, depth, path}. */
function FlattenTree(nodes, depth, parentPath, out) {
  out = out || [];
  if (!nodes) return out;
  for (var i = 0; i < nodes.length; i++) {
    var node = nodes[i];
    if (!node) continue;
    var path = parentPath === "" ? node.name : parentPath + " \\ " + node.name;
    out.push({ id: node.id, name: node.name, depth: depth, path: path });
    FlattenTree(node.children, depth + 1, path, out);
  }
  return out;
}

/* The flat list of tree_arrs[index]: 0 the projects, else a field's categories. */
function TreeOfField(index) {
  var trees = window.tree_arrs;
  return trees && trees[index] ? FlattenTree(trees[index], 0, "") : [];
}

/* id -> path of a flat list. */
function PathById(flat) {
  var map = {};
  for (var i = 0; i < flat.length; i++) map[flat[i].id] = flat[i].path;
  return map;
}

/* ---- Messages -----------------------------------------------------------------
 * The service renders its messages into the page; scripts add their own with
 * the same classes. The text is always inserted as text. */
function MessageArea() {
  var area = document.getElementById("messages");
  if (!area) {
    area = document.createElement("div");
    area.id = "messages";
    area.className = "messages";
    var main = document.querySelector("main") || document.body;
    main.insertBefore(area, main.firstChild);
  }
  return area;
}

/* type: "OK", "INFO" or "ERR" (or 1, 2, 3 as the service counts them). */
function ShowMessage(type, text) {
  var kinds = { 1: "OK", 2: "INFO", 3: "ERR", OK: "OK", INFO: "INFO", ERR: "ERR" };
  var kind = kinds[type] || "INFO";
  var box = document.createElement("div");
  box.className = "msgbox_" + kind;
  box.setAttribute("role", kind === "ERR" ? "alert" : "status");
  box.textContent = String(text);
  MessageArea().appendChild(box);
  return box;
}

function ClearMessages() {
  var area = document.getElementById("messages");
  if (area) {
    while (area.firstChild) area.removeChild(area.firstChild);
  }
}

/* ---- Small DOM builder ------------------------------------------------------
 * el("td", {className: "num"}, "12.5") makes an element; strings become text
 * nodes, never markup. */
function el(tag, attrs, children) {
  var node = document.createElement(tag);
  if (attrs) {
    for (var key in attrs) {
      if (!Object.prototype.hasOwnProperty.call(attrs, key)) continue;
      var v = attrs[key];
      if (v === null || v === undefined || v === false) continue;
      if (key === "className") node.className = v;
      else if (key === "text") node.textContent = String(v);
      else if (key.substring(0, 2) === "on" && typeof v === "function") node.addEventListener(key.substring(2), v);
      else node.setAttribute(key, v === true ? "" : String(v));
    }
  }
  if (children !== undefined && children !== null) {
    if (!Array.isArray(children)) children = [children];
    for (var i = 0; i < children.length; i++) {
      var c = children[i];
      if (c === null || c === undefined) continue;
      node.appendChild(typeof c === "object" ? c : document.createTextNode(String(c)));
    }
  }
  return node;
}

/* ---- Downloads -----------------------------------------------------------------
 * A download button is a link whose address is made from the page as it
 * stands: address() makes it again on every click and right-click, so a copied
 * link is current too. A plain click fetches the file before saving it,
 * because a request the service refuses (a date it cannot read, a list too
 * long for Excel, a session that has ended) is answered with a page: its
 * message belongs on this page, not in a saved "download.html". Modified
 * clicks are the browser's own (a new tab shows the refusal there), so the
 * links carry no "download" attribute, which would save it as a file again.
 * Returns the function that brings the address up to date, for pages whose
 * form changes it. */
function BindDownload(link, address) {
  function sync() { link.href = address(); }
  link.addEventListener("click", function (event) {
    sync();
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    FetchDownload(link);
  });
  link.addEventListener("contextmenu", sync);
  sync();
  return sync;
}

function FetchDownload(link) {
  if (link.getAttribute("aria-busy") === "true") return;
  link.setAttribute("aria-busy", "true");
  ClearDownloadMessages();
  fetch(link.href, { credentials: "same-origin" }).then(function (response) {
    var disposition = response.headers.get("Content-Disposition") || "";
    var name = /^attachment;\s*filename="?([^";]+)"?/i.exec(disposition);
    if (response.ok && name) return response.blob().then(function (blob) { SaveDownload(blob, name[1]); });
    return response.text().then(ShowDownloadRefusal);
  }).catch(function () {
    DownloadMessage("ERR", "The service cannot be reached. Try the download again when the connection is back.");
  }).then(function () {
    link.removeAttribute("aria-busy");
  });
}

function SaveDownload(blob, name) {
  var url = URL.createObjectURL(blob);
  var save = el("a", { href: url, download: name, hidden: true });
  document.body.appendChild(save);
  save.click();
  document.body.removeChild(save);
  /* The browser has taken the file over once the click is handled; the
   * address only has to outlive that. */
  setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
}

/* The messages of the page the service answered with, as they stand there. */
function ShowDownloadRefusal(html) {
  var answer = new DOMParser().parseFromString(html, "text/html");
  var boxes = answer.querySelectorAll("#messages [class^='msgbox_']");
  for (var i = 0; i < boxes.length; i++) {
    var text = boxes[i].textContent.replace(/^\s+|\s+$/g, "");
    if (text) DownloadMessage(boxes[i].className.substring(7), text);
  }
  if (!boxes.length) {
    DownloadMessage("ERR", "The service sent no file. Try again in a moment; if the session has ended, log in again.");
  }
}

function DownloadMessage(kind, text) {
  ShowMessage(kind, text).setAttribute("data-download", "");
}

/* A new download replaces what the last one said; the page's own messages stay. */
function ClearDownloadMessages() {
  var shown = MessageArea().querySelectorAll("[data-download]");
  for (var i = 0; i < shown.length; i++) shown[i].parentNode.removeChild(shown[i]);
}

/* ---- Forms -------------------------------------------------------------------- */

/* Sets (or adds) a hidden input of a form. */
function SetHidden(form, name, value) {
  var input = null;
  for (var i = 0; i < form.elements.length; i++) {
    if (form.elements[i].name === name) { input = form.elements[i]; break; }
  }
  if (!input) {
    input = document.createElement("input");
    input.type = "hidden";
    input.name = name;
    form.appendChild(input);
  }
  input.value = value === null || value === undefined ? "" : String(value);
  return input;
}

/* Forms and buttons with data-confirm ask once before they post. */
function OnConfirmSubmit(event) {
  var form = event.target;
  var submitter = event.submitter;
  var text = (submitter && submitter.getAttribute("data-confirm")) || form.getAttribute("data-confirm");
  if (text && !window.confirm(text)) event.preventDefault();
}

/* The sheet buttons of the calendar and the weekly page call
 * OnSheetAction(newState, 'yyyy-MM-dd' of the Monday). The page holds a form
 * with data-sheet-form (its "firstb" inputs bring the page back after the
 * redirect); the action is "edit_sheet". A rejection asks for a note. */
function OnSheetAction(code, monday) {
  CancelLinkDefault();
  var form = document.querySelector("form[data-sheet-form]");
  if (!form) {
    ShowMessage("ERR", "This page cannot change time sheets.");
    return false;
  }
  var note = "";
  if (code === 2) {
    note = window.prompt("Reject the time sheet of the week of " + WeekText(MakeDate(monday)) + ".\nNote for the user (optional):", "");
    if (note === null) return false;
  } else if (code === 0) {
    if (!window.confirm("Withdraw the submitted time sheet?")) return false;
  }
  SetHidden(form, "act", "edit_sheet");
  SetHidden(form, "newstate", code);
  SetHidden(form, "date", monday);
  SetHidden(form, "note", note);
  form.submit();
  return false;
}

/* ---- Page set-up ---------------------------------------------------------------- */

/* The page name of this page: its hidden "page" input (the last one wins, as
 * on the server), else the address. */
function CurrentPageName() {
  var inputs = document.querySelectorAll("input[type=hidden][name=page]");
  if (inputs.length) return inputs[inputs.length - 1].value;
  return QueryParams().page || "";
}

function MarkCurrentMenuItem() {
  var page = CurrentPageName();
  if (page === "") return;
  var links = document.querySelectorAll(".menuitem a[onclick]");
  for (var i = 0; i < links.length; i++) {
    var m = /ToPart\('([^']*)'\)/.exec(links[i].getAttribute("onclick"));
    if (m && m[1] === page) {
      links[i].parentNode.classList.add("is-current");
      links[i].setAttribute("aria-current", "page");
    }
  }
}

function InitCommon() {
  MarkCurrentMenuItem();

  /* Log out: without cookies the session id has to travel in the form. */
  var logout = document.querySelectorAll("form[data-logout]");
  for (var i = 0; i < logout.length; i++) {
    logout[i].addEventListener("submit", function (event) {
      var sid = SessionId();
      if (sid !== "") SetHidden(event.target, "session", sid);
    });
  }

  /* Links home keep the session in cookie-less mode. */
  var home = document.querySelectorAll("a[data-nav=home]");
  for (var j = 0; j < home.length; j++) {
    home[j].addEventListener("click", function (event) {
      event.preventDefault();
      window.location.href = PageUrl({});
    });
  }

  /* Links to another page (data-page="name") carry the session when needed. */
  var pageLinks = document.querySelectorAll("a[data-page]");
  for (var p = 0; p < pageLinks.length; p++) {
    pageLinks[p].href = PageUrl({ page: pageLinks[p].getAttribute("data-page") });
  }

  var back = document.querySelectorAll("[data-nav=back]");
  for (var k = 0; k < back.length; k++) {
    back[k].addEventListener("click", function (event) {
      event.preventDefault();
      if (window.history.length > 1) window.history.back();
      else window.location.href = PageUrl({});
    });
  }

  document.addEventListener("submit", OnConfirmSubmit, true);
}

document.addEventListener("DOMContentLoaded", InitCommon);
