// The schema upgrade to the version this program writes, and the column
// operations it and the custom fields use.
#include <charconv>
#include <stdexcept>

#include "connection.h"
#include "service/db/setting_names.h"
#include "service/db/upgrade_room.h"

namespace {

constexpr int kSchemaVersion = 144;
constexpr int kVersionWithoutKey = 140;

int StoredVersion(const std::map<std::string, std::string>& configs) {
  const auto found = configs.find(Setting::Version.Text());
  if (found == configs.end()) return kVersionWithoutKey;
  const std::string& text = found->second;
  int version = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kVersionWithoutKey;
  return version;
}

// Table, column and type names go into SQL text as they are, so only plain
// identifiers made by the program itself are accepted.
void CheckIdentifier(const std::string& name) {
  bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  if (!ok) throw std::invalid_argument("Not a plain SQL name: " + name);
}

// Made by every opening that finds them missing.
void CreateEntryIndexes(QuillbookDbConnection& c, int madeByVersion) {
  for (const EntryIndex& index : kEntryIndexes) {
    if (index.madeByVersion != madeByVersion) continue;
    c.ExecOrThrow(std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON spendings(" + index.columns + ")");
  }
}

}  // namespace

bool QuillbookDbConnection::SchemaUpToDate() {
  std::string names;
  int always = 0;
  for (const EntryIndex& index : kEntryIndexes) {
    if (index.madeByVersion != 0) continue;
    names += std::string(names.empty() ? "'" : ",'") + index.name + "'";
    ++always;
  }
  Statement indexes(*this, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN (" + names + ")");
  return indexes.Step() && indexes.ColumnInt64(0) == always && StoredVersion(configs) >= kSchemaVersion;
}

int QuillbookDbConnection::UpgradeSchema() {
  return RunWrite([this] {
    // Indexes the reads need that leave the file's format as it is: a
    // database of this version written before them gets them too
    // (SchemaUpToDate looks for them).
    CreateEntryIndexes(*this, 0);
    const int version = StoredVersion(configs);
    if (version >= kSchemaVersion) return ResultCode::Ok;
    Log(LOG_INFO, "Upgrading database from version " + std::to_string(version) + " to " +
                      std::to_string(kSchemaVersion));
    if (version < 141) CheckConsistency(true, true);
    if (version < 142) {
      AddColumnIfMissing("spendingsheets", "email", "NUMERIC");
      AddColumnIfMissing("spendingsheets", "emaildate", "REAL");
    }
    // IF NOT EXISTS: a file that has the table without the version row must
    // not fail this upgrade on every open.
    if (version < 143) {
      ExecOrThrow(
          "CREATE TABLE IF NOT EXISTS emailqueue(id INTEGER PRIMARY KEY,subject TEXT,content TEXT,addressees "
          "TEXT,date REAL)");
    }
    if (version < 144) {
      CreateEntryIndexes(*this, 144);
      ExecOrThrow("CREATE TABLE IF NOT EXISTS treeversion(n INTEGER NOT NULL)");
      ExecOrThrow("INSERT INTO treeversion(n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM treeversion)");
      // Only the tree and its grants count, never the running totals.
      const char* const triggers[][3] = {
          {"treeversion_project_insert", "INSERT", "projects"},
          {"treeversion_project_delete", "DELETE", "projects"},
          {"treeversion_project_update", "UPDATE OF id, name, super, manager, permoverride, enabled", "projects"},
          {"treeversion_grant_insert", "INSERT", "projectaccess"},
          {"treeversion_grant_delete", "DELETE", "projectaccess"},
          {"treeversion_grant_update", "UPDATE", "projectaccess"},
      };
      for (const auto& trigger : triggers) {
        ExecOrThrow(std::string("CREATE TRIGGER IF NOT EXISTS ") + trigger[0] + " AFTER " + trigger[1] + " ON " +
                    trigger[2] + " BEGIN UPDATE treeversion SET n=n+1; END");
      }
    }
    ReplaceConfigRows({{Setting::Version.Text(), std::to_string(kSchemaVersion)}});
    return ResultCode::Ok;
  });
}

bool QuillbookDbConnection::ColumnExists(const std::string& table, const std::string& column) {
  CheckIdentifier(table);
  Statement statement(*this, "PRAGMA table_info(" + table + ");");
  bool found = false;
  while (statement.Step()) {
    if (statement.ColumnText(1) == column) found = true;
  }
  return found;
}

void QuillbookDbConnection::AddColumn(const std::string& table, const std::string& column,
                                      const std::string& type) {
  CheckIdentifier(table);
  CheckIdentifier(column);
  CheckIdentifier(type);
  ExecOrThrow("ALTER TABLE " + table + " ADD " + column + " " + type);
}

void QuillbookDbConnection::AddColumnIfMissing(const std::string& table, const std::string& column,
                                               const std::string& type) {
  if (!ColumnExists(table, column)) AddColumn(table, column, type);
}

void QuillbookDbConnection::DropColumn(const std::string& table, const std::string& column) {
  // SQLite compares column names without regard to case; a name that differs
  // in case from the stored one is not this column.
  if (!ColumnExists(table, column)) return;
  CheckIdentifier(column);
  ExecOrThrow("ALTER TABLE " + table + " DROP COLUMN " + column);
}
