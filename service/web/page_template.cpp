#include "service/web/page_template.h"

#include "common/text.h"
#include "service/runtime/quillbook_dm.h"
#include "service/runtime/request_data.h"
#include "service/web/session_store.h"

const char* const kProductName = "Merrow Plandoru";
const char* const kProductVersion = "1.5.5";
const char* const kVersionPrefix = "version155";

namespace {

struct MenuEntry {
  const char* part;
  const char* label;
  const char* flags[3];  // shown when any of them is set; none: always
};

const MenuEntry kMenu[] = {
    {"spendings", "Spendings calendar", {"pm_spendings_page"}},
    {"time_entry_list", "Time spent", {"pm_anyprj_book", "pm_root_readsp"}},
    {"cost_entry", "Expenses", {"pm_anyprj_book", "pm_root_readsp"}},
    {"project_list", "Project list", {}},
    {"projects", "Project browser", {}},
    {"users", "Users", {"pm_usrgrp_read"}},
    {"groups", "Groups", {"pm_usrgrp_read"}},
    {"reports", "Reports", {}},
    {"stats", "Statistics", {}},
    {"system", "System", {"pm_fields_write", "pm_system_read", "pm_root_manage"}},
};

std::string TemplatesDir(const TRequestData& data) {
  return data.module != nullptr ? data.module->templatesDir : std::string();
}

}  // namespace

bool SessionFlag(const TRequestData& data, const std::string& name) {
  return data.session != nullptr && data.session->GetBool(name);
}

std::string MenuItemHtml(const std::string& part, const std::string& label) {
  return "<div class=\"menuitem\"><a onclick=\"ToPart('" + part + "'); return false;\" href=\"#\">" + label +
         "</a></div>";
}

std::string WriteMainMenuHtml(const TRequestData& data) {
  if (data.user.id == -1) return std::string();
  std::string html = "<div class=\"menu\"><div class=\"menuheader\">MENU</div>";
  for (const MenuEntry& entry : kMenu) {
    bool shown = entry.flags[0] == nullptr;
    for (const char* flag : entry.flags) {
      if (shown || flag == nullptr) break;
      shown = SessionFlag(data, flag);
    }
    if (shown) html += MenuItemHtml(entry.part, entry.label);
  }
  return html + "</div>";
}

namespace {

std::string RenderHeaderAt(const std::string& path, const TRequestData& data) {
  try {
    TemplateParser header = TemplateParser::FromFile(path);
    header.SetSilent(true);
    header.SetValue("product_name", kProductName);
    header.SetValue("product_version", kProductVersion);
    header.SetValue("login_name", HtmlEscape(data.user.usr));
    return header.Output();
  } catch (const std::runtime_error&) {
    // Only the header may be missing: the page itself still renders.
    return std::string();
  }
}

}  // namespace

std::string RenderHeaderHtml(const std::string& fileName, const TRequestData& data) {
  return RenderHeaderAt(TemplatesDir(data) + fileName, data);
}

TemplateParser CreatePageTemplate(const std::string& path, const TRequestData& data) {
  TemplateParser page = TemplateParser::FromFile(path);
  page.SetSilent(true);
  page.SetValue("messages", WebMessagesHtml(data));
  page.SetValue("product_name", kProductName);
  page.SetValue("product_version", kProductVersion);
  page.SetValue("vvv", kVersionPrefix);
  // The header lies in the folder of the page's own template.
  page.SetValue("header", RenderHeaderAt(path.substr(0, path.rfind('/') + 1) + "header.htm", data));
  // Login names are chosen by user administrators and the import: text.
  page.SetValue("login_name", HtmlEscape(data.user.usr));
  page.SetValue("mainmenu", WriteMainMenuHtml(data));
  return page;
}
