#!/usr/bin/python3
"""Checks the installed web files (install/templates, install/lib).

The service fills templates by name and never looks at the HTML, so the
mistakes that matter here are invisible to every other test: a placeholder the
service does not fill (an empty spot on the page), a JavaScript value outside
<script> (shown as text) or an HTML value inside it (a script error), a form
that loses the page state in the redirect, a file loaded from outside the
server, user text turned into markup, a page function the service's output
calls but no script defines, and broken HTML.

Usage: check_webfiles.py <install folder>
"""

import html.parser
import os
import re
import sys

# Values every page template receives from the page frame.
COMMON = {"messages", "product_name", "product_version", "vvv", "header", "login_name", "mainmenu"}

# The placeholders each template may use: what the service fills for it.
ALLOWED = {
    # The header is rendered on its own, with the user's name beside the three values.
    "header.htm": {"product_name", "product_version", "login_name", "user_name"},
    # Login page: common values plus the hidden "returnurl"/"ct" inputs and
    # the user name a refused login had typed.
    "loginpage.htm": COMMON | {"extralogin", "userlogin"},
    # Error page: the title ("Error" / "Page not found") and the session input.
    "errorpage.htm": COMMON | {"errtitle", "firstb", "backurl"},
    # First-time set-up page: the session input only.
    "firsttime.htm": COMMON | {"firstb"},
    # Calendar, the default page of booking users (page "spendings").
    "weeks.htm": COMMON | {"config", "firstb", "weeks", "jsdata"},
    # Project list, the default page of everyone else (page "project_list").
    "project_list.htm": COMMON | {"trees", "config", "prjsdetailed", "firstb"},
    # The other pages, with what their handlers fill.
    # Time entries and expenses: one template, told apart by the list's own values.
    "entry_list.htm": COMMON | {"defs", "trees", "config", "fields", "firstb", "acclist", "spending_data", "nav",
                                "navdata", "list_title", "list_page", "list_type", "entry_type", "amount_label"},
    "spendings_weekly.htm": COMMON | {"defs", "trees", "config", "fields", "weekts", "spending_data", "firstb"},
    "timesheet_status_users.htm": COMMON | {"config", "jsdata", "tstab", "firstb"},
    "timesheet_status_personal.htm": COMMON | {"config", "jsdata", "tstab", "firstb"},
    "projects.htm": COMMON | {"trees", "config", "prjsdetailed", "firstb"},
    "projectpm.htm": COMMON | {"trees", "prjpms", "sysinfo", "prjobj", "inhprjpms", "acclist", "firstb"},
    "projectspm.htm": COMMON | {"trees", "prjpms", "sysinfo", "acclist", "firstb"},
    "project.htm": COMMON | {"trees", "config", "prjobj", "refusedform", "firstb"},
    "vproject.htm": COMMON | {"trees", "config", "prjobj", "prjnotes", "firstb"},
    "reports.htm": COMMON | {"config", "filter", "firstb"},
    "rproject.htm": COMMON | {"fields", "trees", "config", "info", "report", "firstb"},
    "stats.htm": COMMON | {"fields", "trees", "config", "statinfo", "stattable", "firstb"},
    "system.htm": COMMON | {"sysinfo", "firstb"},
    "settings.htm": COMMON | {"settings", "firstb"},
    "systempm.htm": COMMON | {"sysaccess", "acclist", "firstb"},
    "users_import.htm": COMMON | {"firstb"},
    "users_import_verify.htm": COMMON | {"userlist", "firstb"},
    "emailqueue.htm": COMMON | {"config", "emails", "firstb"},
    "users.htm": COMMON | {"userlist_pm", "curuser", "userlist", "acclist", "nav", "navdata", "firstb"},
    "fields.htm": COMMON | {"trees", "fields", "pm_fields", "firstb"},
    "categories.htm": COMMON | {"thefield", "catlist", "firstb"},
    "groups.htm": COMMON | {"curuser", "grouplist", "grouplist_pm", "firstb"},
    "group.htm": COMMON | {"acclist", "groupobj", "groupmembers", "firstb"},
    "grouppm.htm": COMMON | {"acclist", "groupobj", "groupmembers", "firstb"},
}

# Values that are JavaScript declarations: they must stand inside <script>.
# Every other value is HTML (or plain text) and must stand outside it.
JS_VALUES = {
    "config", "jsdata", "defs", "trees", "fields", "acclist", "spending_data", "navdata",
    "prjsdetailed", "prjobj", "prjnotes", "prjpms", "inhprjpms", "sysinfo", "filter", "info",
    "statinfo", "settings", "sysaccess", "userlist", "emails", "userlist_pm", "curuser",
    "grouplist", "grouplist_pm", "groupobj", "groupmembers", "pm_fields", "thefield", "catlist", "list_type",
    "refusedform",
}

# Functions and constructors the service's output calls.
CONTRACT_FUNCTIONS = ["ToPart", "cat", "MakeDate", "DataObj", "DataObjTime", "DataObjCost",
                      "DayTotal", "pagebrowse", "OnSheetAction"]

# Classes the service writes into its HTML fragments.
SERVER_CLASSES = ["msgbox_OK", "msgbox_INFO", "msgbox_ERR", "menu", "menuheader", "menuitem",
                  "pagebrowse", "pagebrowselink", "pagebrowseinact", "pagebrowseactive",
                  "daily", "selable", "daynr", "daynrf", "daynow", "sptot", "sptotc", "daysizer",
                  "weektot", "weektot2", "shstate", "shbtns"]

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}

PLACEHOLDER = re.compile(r"<%(.*?)%>", re.S)
INCLUDE = re.compile(r"<%\s*@include\s+([A-Za-z0-9._-]+)\s*%>", re.I)


def expand_includes(templates_dir, text, chain):
    """The template as the service reads it: "<%@include name%>" replaced by
    the file of that name beside it, without its last line break."""
    def include(m):
        name = m.group(1)
        if name in chain or ".." in name:
            raise ValueError("include loop or bad name: " + " -> ".join(chain + [name]))
        with open(os.path.join(templates_dir, name), encoding="utf-8") as f:
            content = f.read()
        if content.endswith("\n"):
            content = content[:-1]
        return expand_includes(templates_dir, content, chain + [name])
    return INCLUDE.sub(include, text)


class Failures(list):
    def add(self, where, text):
        self.append("%s: %s" % (where, text))


class StructureParser(html.parser.HTMLParser):
    """Tag balance, unique ids, labels pointing at real controls, forms."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problems = []
        self.ids = {}
        self.label_targets = []
        self.forms = []          # dicts: attrs, inputs (name -> value), line

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        line = self.getpos()[0]
        if "id" in a:
            if a["id"] in self.ids:
                self.problems.append("line %d: duplicate id %r" % (line, a["id"]))
            self.ids[a["id"]] = line
        if tag == "label" and a.get("for"):
            self.label_targets.append((a["for"], line))
        if tag == "form":
            self.forms.append({"attrs": a, "inputs": {}, "line": line, "open": True})
        if tag in ("input", "select", "textarea", "button") and a.get("name"):
            for form in reversed(self.forms):
                if form["open"]:
                    form["inputs"][a["name"]] = a.get("value", "")
                    break
        if tag not in VOID:
            self.stack.append((tag, line))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID and self.stack and self.stack[-1][0] == tag:
            self.stack.pop()

    def handle_endtag(self, tag):
        line = self.getpos()[0]
        if tag in VOID:
            self.problems.append("line %d: end tag of void element </%s>" % (line, tag))
            return
        if not self.stack:
            self.problems.append("line %d: </%s> without an open element" % (line, tag))
            return
        open_tag, open_line = self.stack[-1]
        if open_tag != tag:
            self.problems.append("line %d: </%s> closes <%s> of line %d" % (line, tag, open_tag, open_line))
            # resynchronise on the matching element when there is one
            for i in range(len(self.stack) - 1, -1, -1):
                if self.stack[i][0] == tag:
                    del self.stack[i:]
                    break
            return
        self.stack.pop()
        if tag == "form":
            for form in reversed(self.forms):
                if form["open"]:
                    form["open"] = False
                    break

    def finish(self):
        self.close()
        for tag, line in self.stack:
            self.problems.append("<%s> of line %d is never closed" % (tag, line))
        for target, line in self.label_targets:
            if target not in self.ids:
                self.problems.append("line %d: <label for=%r> names no element" % (line, target))


def script_spans(text):
    """Where script text stands: between <script ...> and </script>."""
    return [(m.start(1), m.end(1)) for m in re.finditer(r"<script\b[^>]*>(.*?)</script>", text, re.S | re.I)]


def check_template(name, text, lib_dir, failures):
    allowed = ALLOWED.get(name)
    if allowed is None:
        failures.add(name, "no list of allowed placeholders in check_webfiles.py: add the values the service fills for it")

    # Placeholders: known for this template, and on the right side of <script>.
    spans = script_spans(text)
    used = set()
    for m in PLACEHOLDER.finditer(text):
        key = m.group(1).strip().lower()
        line = text.count("\n", 0, m.start()) + 1
        if key == "":
            failures.add(name, "line %d: empty placeholder" % line)
            continue
        used.add(key)
        if allowed is not None and key not in allowed:
            failures.add(name, "line %d: <%%%s%%> is not filled for this template" % (line, key))
        inside = any(s <= m.start() < e for s, e in spans)
        if key in JS_VALUES and not inside:
            failures.add(name, "line %d: script value <%%%s%%> stands outside <script>" % (line, key))
        if key not in JS_VALUES and inside:
            failures.add(name, "line %d: HTML value <%%%s%%> stands inside <script>" % (line, key))
    if "<%" in PLACEHOLDER.sub("", text):
        failures.add(name, "an opening <% without its closing %>")

    # HTML structure, with the placeholders taken out as the service would
    # leave them when it has nothing to say.
    parser = StructureParser()
    parser.feed(PLACEHOLDER.sub("", text))
    parser.finish()
    for problem in parser.problems:
        failures.add(name, problem)

    # Page templates are whole documents that load the one style sheet and
    # base script through the version prefix; the header is a fragment.
    if name != "header.htm":
        if not text.lstrip().lower().startswith("<!doctype html>"):
            failures.add(name, "does not start with <!DOCTYPE html>")
        for asset in ("plandoru.css", "plandoru.js"):
            if not re.search(r'(?:href|src)="/<%vvv%>/' + re.escape(asset) + '"', text):
                failures.add(name, "does not load /<%vvv%>/" + asset)
        # Without an icon of its own the browser asks for /favicon.ico on
        # every page: a 404 in its console and a warning in the service's log.
        if not re.search(r'<link\b[^>]*\brel="(?:shortcut )?icon"', text, re.I):
            failures.add(name, "declares no icon (the browser would ask for /favicon.ico)")

    # Static links through the version prefix must name files of lib/: the
    # service cuts the first eleven characters ("/version155") and looks the
    # rest up below lib/ (so "/<%vvv%>/lib/x" would look for lib/lib/x).
    for m in re.finditer(r'(?:href|src)\s*=\s*"([^"]*)"', text):
        url = m.group(1)
        if url.startswith("/<%vvv%>/"):
            rel = url[len("/<%vvv%>/"):]
            if not os.path.isfile(os.path.join(lib_dir, rel)):
                failures.add(name, "links %s, but lib/%s does not exist" % (url, rel))

    # Forms: post to a plain "/" (a query string would override the body's
    # values), and carry the page state ("firstb") so the redirect comes back.
    for form in parser.forms:
        a = form["attrs"]
        where = "line %d" % form["line"]
        method = a.get("method", "get").lower()
        # A form without action that only scripts read (or a GET form, which
        # changes nothing) may go without one; a post must name "/".
        if a.get("action") != "/" and ("action" in a or method == "post"):
            failures.add(name, where + ': form action must be exactly "/"')
        if method != "post":
            continue
        if "data-logout" in a:
            if form["inputs"].get("act") != "logout":
                failures.add(name, where + ": log-out form does not post act=logout")
            continue
        if name == "loginpage.htm":
            for field in ("userlogin", "passwrd"):
                if field not in form["inputs"]:
                    failures.add(name, where + ": login form lacks " + field)
            continue
        # An upload posts to the page that reads it (its own "page" input).
        if a.get("enctype") == "multipart/form-data" and "page" in form["inputs"]:
            continue
        if "act" not in form["inputs"]:
            failures.add(name, where + ': posting form without an "act" input')
    for m in re.finditer(r"<form\b[^>]*>(.*?)</form>", text, re.S | re.I):
        head = m.group(0)[:m.group(0).find(">") + 1]
        if 'method="post"' not in head.lower() or "data-logout" in head:
            continue
        body = m.group(1)
        line = text.count("\n", 0, m.start()) + 1
        if name == "loginpage.htm":
            if not re.search(r"<%\s*extralogin\s*%>", body, re.I):
                failures.add(name, "line %d: login form lacks <%%extralogin%%> (return address, cookie-less mark)" % line)
        elif allowed and "firstb" in allowed and not re.search(r"<%\s*firstb\s*%>", body, re.I):
            failures.add(name, "line %d: posting form lacks <%%firstb%%> (session and page for the redirect)" % line)


def check_no_outside_urls(path, text, failures):
    for m in re.finditer(r"https?://|(?:src|href|action)\s*=\s*[\"']//|url\(\s*[\"']?//|@import", text, re.I):
        line = text.count("\n", 0, m.start()) + 1
        failures.add(os.path.basename(path), "line %d: refers outside the server (%s)" % (line, m.group(0)))


def check_scripts(lib_dir, failures):
    sources = {}
    for name in sorted(os.listdir(lib_dir)):
        if name.endswith(".js"):
            with open(os.path.join(lib_dir, name), encoding="utf-8") as f:
                sources[name] = f.read()
    if "plandoru.js" not in sources:
        failures.add("lib", "plandoru.js is missing")
        return
    for name, text in sources.items():
        check_no_outside_urls(name, text, failures)
        for m in re.finditer(r"\.(?:innerHTML|outerHTML)\s*\+?=|insertAdjacentHTML|document\.write|\beval\s*\(", text):
            line = text.count("\n", 0, m.start()) + 1
            failures.add(name, "line %d: builds markup or code from text (%s)" % (line, m.group(0)))
    base = sources["plandoru.js"]
    for fn in CONTRACT_FUNCTIONS:
        if not re.search(r"^function\s+" + fn + r"\s*\(", base, re.M):
            failures.add("plandoru.js", "does not define %s(), which the service's output calls" % fn)
    for const in ("CLASS_ASC", "CLASS_DESC"):
        if not re.search(r"YAHOO\.widget\.DataTable\." + const + r"\s*=", base):
            failures.add("plandoru.js", "does not define YAHOO.widget.DataTable." + const)


def check_styles(lib_dir, failures):
    path = os.path.join(lib_dir, "plandoru.css")
    if not os.path.isfile(path):
        failures.add("lib", "plandoru.css is missing")
        return
    with open(path, encoding="utf-8") as f:
        css = f.read()
    check_no_outside_urls(path, css, failures)
    for cls in SERVER_CLASSES:
        if not re.search(r"\." + re.escape(cls) + r"(?![\w-])", css):
            failures.add("plandoru.css", "does not style ." + cls + ", which the service writes")
    # The scripts hide controls with the hidden attribute; a class that sets
    # display (.btn, .form-actions) would otherwise show them anyway.
    if not re.search(r"(?:^|[\s,}])\[hidden\]\s*\{[^}]*display\s*:\s*none\s*!important", css):
        failures.add("plandoru.css", "does not make [hidden] win over the display of classes")
    if css.count("{") != css.count("}"):
        failures.add("plandoru.css", "unbalanced braces")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    install = sys.argv[1]
    templates_dir = os.path.join(install, "templates")
    lib_dir = os.path.join(install, "lib")
    failures = Failures()

    names = sorted(n for n in os.listdir(templates_dir) if n.endswith(".htm"))
    for required in ALLOWED:
        if required not in names:
            failures.add(required, "template is missing")
    for name in names:
        with open(os.path.join(templates_dir, name), encoding="utf-8") as f:
            text = f.read()
        try:
            text = expand_includes(templates_dir, text, [name])
        except (OSError, ValueError) as e:
            failures.add(name, "include: %s" % e)
            continue
        check_template(name, text, lib_dir, failures)
        check_no_outside_urls(name, text, failures)
    check_scripts(lib_dir, failures)
    check_styles(lib_dir, failures)

    for failure in failures:
        print("FAIL " + failure)
    print("%d templates checked, %d problems" % (len(names), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
