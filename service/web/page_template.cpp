/*
 * Opens a page's template and fills in the values that pages share. CreatePageTemplate renders the
 * message boxes, the header and the main menu to markup and sets each as one value, so its caller
 * only has the page's own values left to add. Plain texts go through Html::Text before they are
 * set, since SetValue is handed markup as a string. The menu comes from a constant table that is
 * matched against the session's permission flags.
 */
#include "service/web/page_template.h"

#include "common/product_version.h"
#include "common/text.h"
#include "service/web/library_version.h"
#include "service/web/web_messages.h"
#include "service/runtime/request_data.h"
#include "service/web/session_permissions.h"
#include "service/web/session_store.h"

const char* const kProductName = PLANDORU_PRODUCT_NAME;
const char* const kProductVersion = PLANDORU_PRODUCT_VERSION;
const char* const kVersionPrefix = PLANDORU_VERSION_PREFIX;

namespace {

struct MenuEntry {
  const char* part;
  const char* label;
  // Unused places are null, and the reading loop stops at the first null, so flags have to fill
  // the array from the front.
  Permission shownFor[3];  // shown when any of them is held; none: always
};

const MenuEntry kMenu[] = {
    {"spendings", "Spendings calendar", {&SessionPermissions::spendingsPage}},
    {"time_entry_list", "Time spent", {&SessionPermissions::anyprjBook, &SessionPermissions::rootReadsp}},
    {"cost_entry", "Expenses", {&SessionPermissions::anyprjBook, &SessionPermissions::rootReadsp}},
    {"project_list", "Project list", {}},
    {"projects", "Project browser", {}},
    {"users", "Users", {&SessionPermissions::usrgrpRead}},
    {"groups", "Groups", {&SessionPermissions::usrgrpRead}},
    {"reports", "Reports", {}},
    {"stats", "Statistics", {}},
    {"system", "System",
     {&SessionPermissions::fieldsWrite, &SessionPermissions::systemRead, &SessionPermissions::rootManage}},
};

// Empty without an environment, which leaves file names relative to the working directory. The
// file name is appended directly, so a configured folder has to end in a slash.
std::string TemplatesDir(const TRequestData& data) {
  return data.env != nullptr ? data.env->templatesDir : std::string();
}

}  // namespace

Html MenuItemHtml(std::string_view part, std::string_view label) {
  // The part name stands inside a script string inside an attribute: both
  // escapings apply.
  return Html::Literal("<div class=\"menuitem\"><a onclick=\"ToPart('") + Html::Text(JsEscape(part)) +
         Html::Literal("'); return false;\" href=\"#\">") + Html::Text(label) + Html::Literal("</a></div>");
}

Html WriteMainMenuHtml(const TRequestData& data) {
  if (data.user.id == -1) return Html();
  const SessionPermissions held = ReadPermissions(data.session.get());
  Html html = Html::Literal("<div class=\"menu\"><div class=\"menuheader\">MENU</div>");
  for (const MenuEntry& entry : kMenu) {
    // An entry without flags starts as shown and the loop ends at once. "System" starts hidden and
    // appears as soon as one of its three flags is held.
    bool shown = entry.shownFor[0] == nullptr;
    for (Permission permission : entry.shownFor) {
      if (shown || permission == nullptr) break;
      shown = held.*permission;
    }
    if (shown) html += MenuItemHtml(entry.part, entry.label);
  }
  return html + Html::Literal("</div>");
}

namespace {

Html RenderHeaderAt(const std::string& path, const TRequestData& data) {
  try {
    TemplateParser header = TemplateParser::FromFile(path);
    header.SetSilent(true);
    header.SetValue("product_name", Html::Text(kProductName).str());
    header.SetValue("product_version", Html::Text(kProductVersion).str());
    header.SetValue("login_name", Html::Text(data.user.usr).str());
    // People know each other by name; the login name stays at hand beside it.
    header.SetValue("user_name", Html::Text(data.user.name.empty() ? data.user.usr : data.user.name).str());
    // The values were escaped one by one above, so the output is taken over as markup; escaping it
    // again would show its tags as text.
    return TrustedMarkup::Of(header.Output());
  } catch (const std::runtime_error&) {
    // Only the header may be missing: the page itself still renders.
    return Html();
  }
}

}  // namespace

Html RenderHeaderHtml(const std::string& fileName, const TRequestData& data) {
  return RenderHeaderAt(TemplatesDir(data) + fileName, data);
}

// The header's path is the page's path up to its last slash: "t/list.htm" gives "t/header.htm".
// Without a slash, npos + 1 wraps to 0 and plain "header.htm" remains. A failure to open the
// page's own template reaches the caller.
TemplateParser CreatePageTemplate(const std::string& path, const TRequestData& data) {
  TemplateParser page = TemplateParser::FromFile(path);
  page.SetSilent(true);
  page.SetValue("messages", WebMessagesHtml(data).str());
  page.SetValue("product_name", Html::Text(kProductName).str());
  page.SetValue("product_version", Html::Text(kProductVersion).str());
  page.SetValue("vvv", Html::Text(kVersionPrefix).str());
  // The header lies in the folder of the page's own template.
  page.SetValue("header", RenderHeaderAt(path.substr(0, path.rfind('/') + 1) + "header.htm", data).str());
  // Login names are chosen by user administrators and the import: text.
  page.SetValue("login_name", Html::Text(data.user.usr).str());
  page.SetValue("mainmenu", WriteMainMenuHtml(data).str());
  return page;
}
