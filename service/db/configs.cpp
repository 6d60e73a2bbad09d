// The configs table: the settings that live in the database, and the defaults
// every open writes for missing keys.
#include <functional>
#include <utility>

#include "connection.h"
#include "service/db/right_bits.h"
#include "service/db/setting_names.h"

void QuillbookDbConnection::LoadConfigs() {
  // If a name occurs in two rows, the one read later wins.
  configs.clear();
  Statement statement(*this, "SELECT name,value FROM configs");
  while (statement.Step()) configs[statement.ColumnText(0)] = statement.ColumnText(1);
}

void QuillbookDbConnection::InsertConfigRows(const std::map<std::string, std::string>& pairs) {
  if (pairs.empty()) return;
  Statement insert(*this, "INSERT INTO configs(name,value) VALUES(?,?)");
  for (const auto& [name, value] : pairs) {
    // One prepared statement serves all pairs; SQLite refuses new bindings on a statement that was
    // stepped and not reset.
    insert.Reset();
    insert.BindText(1, name).BindText(2, value).Execute();
  }
}

// Keys outside `pairs` keep their rows. Old rows are deleted before the new ones go in, so a
// caller needs a transaction around both steps, or a failure in between loses the old values.
void QuillbookDbConnection::ReplaceConfigRows(const std::map<std::string, std::string>& pairs) {
  if (pairs.empty()) return;
  {
    Statement remove(*this, "DELETE FROM configs WHERE name=?");
    for (const auto& entry : pairs) {
      remove.Reset();
      remove.BindText(1, entry.first).Execute();
    }
  }
  InsertConfigRows(pairs);
}

// Checks the right but opens no transaction itself; SaveConfigs supplies one through RunWrite.
void QuillbookDbConnection::SaveConfigsRows(const std::map<std::string, std::string>& pairs) {
  RequireSystemRight(SystemPart::System, Right::Change);
  ReplaceConfigRows(pairs);
}

int QuillbookDbConnection::SaveConfigs(const std::map<std::string, std::string>& pairs) {
  return RunWrite([&] {
    SaveConfigsRows(pairs);
    return ResultCode::Ok;
  });
}

// Compares against the configs map, not the table, so the map must be loaded first; with an empty
// map every default would count as missing. A key stored with an empty value counts as present.
// With "," as the regional separator a missing NumberFmt becomes "1", which DisplayFormats::Of
// reads back as ','.
std::map<std::string, std::string> QuillbookDbConnection::MissingDefaultConfigs() {
  // In this order; the regional ones are computed only when missing.
  const std::pair<SettingName, std::function<std::string()>> regionalDefaults[] = {
      {Setting::NumberFmt, [this] { return std::string(regional.decimalSeparator == "," ? "1" : "0"); }},
      {Setting::CurSym, [this] { return regional.currencySymbol; }},
      {Setting::DateFmt, [this] { return std::to_string(DateFormatIndex(regional.shortDateFormat)); }},
  };
  std::map<std::string, std::string> missing;
  for (const auto& [key, value] : regionalDefaults) {
    if (configs.find(key.Text()) == configs.end()) missing[key.Text()] = value();
  }
  for (const SettingDefault& fixed : kFixedSettingDefaults) {
    const std::string key = fixed.name.Text();
    if (configs.find(key) == configs.end()) missing[key] = std::string(fixed.value);
  }
  return missing;
}

int QuillbookDbConnection::WriteDefaultConfigs() {
  return RunWrite([this] {
    InsertConfigRows(MissingDefaultConfigs());
    return ResultCode::Ok;
  });
}
