// System access grants (table sysaccess) and the administrator check.
#include <set>
#include <stdexcept>

#include "connection.h"
#include "service/db/right_bits.h"
#include "id_list.h"

// Loads, marks and edits the rows of sysaccess. Loading rebuilds systemGrants from the table, and
// marking works on a list the caller passes in. The three edits run inside RunWrite, call
// RequireAdmin before they look at their input, and write to the table without touching
// systemGrants, which keeps its old content until LoadSysAccess runs again. Rows with a nonzero
// notdel are fixed: update and delete leave them alone and answer Protected.
void QuillbookDbConnection::LoadSysAccess() {
  systemGrants.clear();
  Statement statement(*this, "SELECT part, rights, accessor, id FROM sysaccess ");
  while (statement.Step()) {
    systemGrants.emplace_back(statement.ColumnInt64(3), statement.ColumnInt64(2), statement.ColumnInt(1), 2, 0,
                              statement.ColumnInt(0));
  }
}

// Matches by id alone, so the list must hold sysaccess grants. The flag is written for every
// entry, which also clears a stale true.
void QuillbookDbConnection::MarkFixedSysAccess(std::vector<AccessDef>& grants) {
  std::set<std::int64_t> fixed;
  Statement statement(*this, "SELECT id FROM sysaccess WHERE notdel<>0");
  while (statement.Step()) fixed.insert(statement.ColumnInt64(0));
  for (AccessDef& grant : grants) grant.fixed = fixed.count(grant.id) != 0;
}

void QuillbookDbConnection::RequireAdmin() { RequireSystemRight(SystemPart::System, Right::Manage); }

namespace {

// A grant names an existing accessor and holds only the 15 rights bits.
void CheckGrant(QuillbookDbConnection& connection, const AccessDef& grant) {
  if (grant.rights < 0 || grant.rights > Right::AllBits) throw std::invalid_argument("Rights out of range");
  if (connection.QueryInt64("SELECT COUNT(id) FROM accessors WHERE id=" + std::to_string(grant.accessor)) == 0)
    throw EQuillbook(ResultCode::NoSuchItem);
}

}  // namespace

int QuillbookDbConnection::UpdateSysAccess(const AccessDef& grant) {
  return RunWrite([&] {
    RequireAdmin();
    CheckGrant(*this, grant);
    // The bind indexes follow the numbers in the SQL; ?3 is not used, so the id is bound at 4.
    Statement update(*this, "UPDATE sysaccess SET  accessor=?1 , rights=?2  WHERE id=?4 AND notdel=0");
    update.BindInt64(1, grant.accessor).BindInt64(2, grant.rights).BindInt64(4, grant.id).Execute();
    // A fixed grant or an unknown id: nothing changed.
    return update.Changes() == 0 ? ResultCode::Protected : ResultCode::Ok;
  });
}

int QuillbookDbConnection::InsertSysAccess(const AccessDef& grant) {
  return RunWrite([&] {
    RequireAdmin();
    // The target becomes the part column, and only 1 to 4 are accepted.
    if (grant.target < 1 || grant.target > 4) throw std::invalid_argument("No such system part");
    CheckGrant(*this, grant);
    Statement insert(*this, "INSERT INTO sysaccess( accessor , rights, part, notdel)  VALUES(?1,?2,?4,?5)");
    // Storing notdel as 0 keeps the new grant open to later update and delete.
    insert.BindInt64(1, grant.accessor).BindInt64(2, grant.rights).BindInt64(4, grant.target).BindInt64(5, 0);
    insert.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::DeleteSysAccess(const std::vector<std::int64_t>& ids) {
  return RunWrite([&] {
    RequireAdmin();
    // Duplicates must go before the count below: for 5, 5, 7 the query finds at most 2 rows, which
    // would never equal 3.
    const std::set<std::int64_t> unique(ids.begin(), ids.end());
    if (unique.empty()) return ResultCode::Ok;
    const std::string list = JoinIds({unique.begin(), unique.end()});
    // All or nothing: when one of the grants is fixed or unknown, none is deleted.
    const std::int64_t deletable =
        QueryInt64("SELECT COUNT(id) FROM sysaccess WHERE id IN (" + list + ") AND notdel=0");
    if (deletable != static_cast<std::int64_t>(unique.size())) return ResultCode::Protected;
    ExecOrThrow("DELETE FROM sysaccess WHERE id IN (" + list + ") AND notdel=0");
    return ResultCode::Ok;
  });
}
