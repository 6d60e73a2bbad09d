// Project access grants: their writes, and the grants the access pages list
// (what a project inherits, what the current user's projects grant).
#include <string>

#include "service/db/tree_walks.h"
#include "service/db/right_bits.h"
#include "connection.h"
#include "id_list.h"

namespace {

constexpr std::int32_t kManage = Right::Manage;
constexpr std::int64_t kGrantsPart = SystemPart::GrantableBits;
constexpr std::int32_t kProjectGrantBits = Right::AllProjectBits;

// Which part-4 right it takes to hand out each of the three sensitive project bits.
struct GrantBit {
  std::int32_t projectBit;
  std::int32_t systemRight;
};
constexpr GrantBit kGuardedBits[] = {{Right::SeeFigures, Right::GrantFigures},
                                     {Right::ReadEntries, Right::GrantReadEntries},
                                     {Right::BookForOthers, Right::GrantBookForOthers}};

// Grants carry project bits only, and one of the three reaches.
void RequireValidGrant(const AccessDef& grant) {
  // The mask refuses a grant with even one bit outside the project bits, while rights of 0 pass.
  // The reach is checked as a range, which relies on ThisProject being the lowest ApplySub value
  // and AcrossOverride the highest.
  if ((grant.rights & ~kProjectGrantBits) != 0 || grant.applysub < ApplySub::ThisProject ||
      grant.applysub > ApplySub::AcrossOverride) {
    throw EQuillbook(ResultCode::OtherError);
  }
}

// The bits a grant holds are checked raw: handing out 0x800 needs 0x4000 of
// system part 4 even though 0x800 implies 0x400 and 0x200.
void RequireGrantableRights(QuillbookDbConnection& connection, std::int32_t rights) {
  // Each guarded bit is tested by itself, so a grant holding two of them needs both system rights.
  // Bits missing from the table pass here without a system right.
  for (const GrantBit& bit : kGuardedBits) {
    if ((rights & bit.projectBit) != 0 && !connection.HasSystemRight(kGrantsPart, bit.systemRight)) {
      throw EQuillbook(ResultCode::AccessDenied);
    }
  }
}

}  // namespace

// Returns -1 when no entry of type 1 carries the user, so a caller must expect an accessor that
// matches nobody in the list.
std::int64_t QuillbookDbConnection::AccessorOfUser(std::int64_t userId, const AccessorListData& accessors) {
  for (const Accessor& entry : accessors.items) {
    if (entry.type == 1 && entry.userId == userId) return entry.accessor;
  }
  return -1;
}

// skipChecks drops only the tests of the current user's rights; the form of the grant is validated
// either way. grant.id is not written.
void QuillbookDbConnection::InsertProjectAccessRows(const AccessDef& grant, bool skipChecks) {
  if (!skipChecks) {
    if (!HasRights(GetProjectRightsById(grant.target), kManage)) throw EQuillbook(ResultCode::AccessDenied);
    RequireGrantableRights(*this, grant.rights);
  }
  RequireValidGrant(grant);
  Statement insert(*this, "INSERT INTO projectaccess( accessor , rights, applysub, project)  VALUES(?1,?2,?3,?4)");
  insert.BindInt64(1, grant.accessor).BindInt64(2, grant.rights).BindInt64(3, grant.applysub).BindInt64(4, grant.target);
  insert.Execute();
}

int QuillbookDbConnection::InsertProjectAccess(const AccessDef& grant) {
  return RunWrite([&] {
    LoadProjects(false);
    InsertProjectAccessRows(grant, false);
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::UpdateProjectAccess(const AccessDef& grant) {
  return RunWrite([&] {
    LoadProjects(false);
    // The right is looked up through the stored grant's id, not through grant.target, which comes
    // from the caller. The UPDATE leaves the project column alone, so an edit cannot move a grant
    // to another project.
    if (!HasRights(GetGrantProjectRights(grant.id), kManage)) throw EQuillbook(ResultCode::AccessDenied);
    // An edit can hand out what an insert can: the same part-4 rights apply.
    RequireGrantableRights(*this, grant.rights);
    RequireValidGrant(grant);
    Statement update(*this, "UPDATE projectaccess SET  accessor=?1 , rights=?2, applysub=?3  WHERE id=?4");
    update.BindInt64(1, grant.accessor).BindInt64(2, grant.rights).BindInt64(3, grant.applysub).BindInt64(4, grant.id);
    update.Execute();
    return ResultCode::Ok;
  });
}

int QuillbookDbConnection::DeleteProjectAccess(const std::vector<std::int64_t>& ids) {
  return RunWrite([&] {
    LoadProjects(false);
    // Every id is checked before the single DELETE, so one unknown or refused id throws before any
    // row is deleted. An empty list gives IN (), which SQLite accepts and which matches no row.
    for (std::int64_t id : ids) {
      if (!HasRights(GetGrantProjectRights(id), kManage)) throw EQuillbook(ResultCode::AccessDenied);
    }
    ExecOrThrow("DELETE FROM projectaccess WHERE id IN (" + JoinIds(ids) + ")");
    return ResultCode::Ok;
  });
}

// Depends on projectByAccessId, so the writes call LoadProjects first. An unknown grant throws
// NoSuchItem instead of counting as no rights.
std::int32_t QuillbookDbConnection::GetGrantProjectRights(std::int64_t grantId) {
  const auto found = projectByAccessId.find(grantId);
  if (found == projectByAccessId.end()) throw EQuillbook(ResultCode::NoSuchItem);
  return GetProjectRights(*found->second);
}

// Walks from the project up to the root and appends to the list without clearing it. The project's
// own grants are left out, but its permoverride still counts.
void QuillbookDbConnection::GetInheritedAccess(AccessDefList& list, const Project& project,
                                               const AccessorListData& accessors) {
  bool stop = false;
  int depth = 0;
  for (const Project* each = &project; each != nullptr; each = each->parent) {
    // Bounds the walk, which would never end if the parent links formed a loop.
    if (++depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
    if (each != &project) {
      if (!stop) {
        // A manager's right has no stored grant, so a row is made up for it, reaching the
        // subprojects like an ordinary inherited grant and ending at an override in the same way.
        AccessDef manager;
        manager.id = kUnstoredGrantId;
        manager.accessor = AccessorOfUser(each->manager, accessors);
        manager.rights = kManage;
        manager.applysub = ApplySub::SubProjects;
        manager.kind = GrantKind::Project;
        manager.target = each->id;
        list.items.push_back(manager);
      }
      for (const AccessDef& grant : each->access) {
        if (grant.applysub == ApplySub::AcrossOverride || (grant.applysub == ApplySub::SubProjects && !stop)) list.items.push_back(grant);
      }
    }
    // Set only after this level's grants are listed, because an override cuts off what lies above
    // it, not its own grants. With root A, its child B overriding and C below B, a call for C
    // lists B's manager and inheritable grants, but from A only the AcrossOverride ones.
    if (each->permoverride) stop = true;
  }
  LoadSysAccess();
  for (const AccessDef& grant : systemGrants) {
    if (grant.target == 1) list.items.push_back(grant);
  }
}

// Reads the project cache as it stands and adds each project's own grants only, not inherited
// ones.
void QuillbookDbConnection::ListAccessOfManagedProjects(AccessDefList& list) {
  for (const auto& project : projectCache) {
    if (!project->enabled || !HasRights(GetProjectRights(*project), kManage)) continue;
    list.items.insert(list.items.end(), project->access.begin(), project->access.end());
  }
}
