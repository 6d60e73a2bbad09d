// The project cache: loading the tree for the current user, repairing a
// damaged tree on the way, sorting it, and the effective project rights.
#include <algorithm>
#include <set>

#include "service/db/tree_walks.h"
#include "service/db/right_bits.h"
#include "connection.h"

void QuillbookDbConnection::ClearProjectCache() {
  if (liveTreeVersion >= 0) {
    // A tree for the writes is kept for the next one, not thrown away.
    keptTree.projects = std::move(projectCache);
    keptTree.byId = std::move(projectById);
    keptTree.byAccessId = std::move(projectByAccessId);
    keptTree.root = rootProject;
    keptTree.version = liveTreeVersion;
    liveTreeVersion = -1;
  }
  projectById.clear();
  rootProject = nullptr;
  projectCache.clear();
  projectByAccessId.clear();
}

bool QuillbookDbConnection::TakeKeptTree(std::int64_t version) {
  ClearProjectCache();
  if (keptTree.version != version || keptTree.root == nullptr) {
    keptTree = KeptProjectTree();
    return false;
  }
  projectCache = std::move(keptTree.projects);
  projectById = std::move(keptTree.byId);
  projectByAccessId = std::move(keptTree.byAccessId);
  rootProject = keptTree.root;
  keptTree = KeptProjectTree();
  return true;
}

namespace {

// Counted up by triggers whenever a project or a project grant changes.
std::int64_t StoredTreeVersion(QuillbookDbConnection& connection) {
  return connection.QueryInt64("SELECT n FROM treeversion");
}

}  // namespace

void QuillbookDbConnection::LoadProjectsForWrites() {
  const std::int64_t version = StoredTreeVersion(*this);
  if (!TakeKeptTree(version)) LoadProjects(false);
  liveTreeVersion = version;
}

void QuillbookDbConnection::LoadProjects(bool full) {
  // A write loads its own tree, which it may change; so does a full load.
  const bool pageReadsShortTree = !full && openRead != nullptr && !holdsWriterTurn;
  if (pageReadsShortTree) {
    const bool kept = ReuseOrBuildShortTree();
    MarkProjectsForUser(false, kept);
    return;
  }
  ClearProjectCache();
  BuildProjectTree(full);
  MarkProjectsForUser(full, false);
}

bool QuillbookDbConnection::ReuseOrBuildShortTree() {
  // The one this connection loaded before while the tree version of the
  // page's snapshot is unchanged; the walk of the user's rights resets what
  // the last page added.
  const std::int64_t version = StoredTreeVersion(*this);
  const bool kept = TakeKeptTree(version);
  if (!kept) BuildProjectTree(false);
  liveTreeVersion = version;
  return kept;
}

void QuillbookDbConnection::ResetToShortLoad(Project& project) {
  // What a page may have added (details, notes, flags) goes; the stored
  // tree fields and links stay, as a new load of the same version gives them.
  // Field by field and in place: the lists keep their memory for the next
  // page, which fills them again, instead of a new record for each of the
  // thousands of projects on every page.
  static const Project kLoaded;
  project.super = project.parent != nullptr ? project.parent->id : 0;
  project.managerName.clear();
  project.managerEmail.clear();
  project.code.clear();
  project.descr.clear();
  project.status = kLoaded.status;
  project.progress = kLoaded.progress;
  project.work = kLoaded.work;
  project.timespent = kLoaded.timespent;
  project.expenses = kLoaded.expenses;
  project.priority = kLoaded.priority;
  project.due_date = kLoaded.due_date;
  project.inTree = kLoaded.inTree;
  project.visible = kLoaded.visible;
  project.canEdit = kLoaded.canEdit;
  project.canManage = kLoaded.canManage;
  project.detailLevel = kLoaded.detailLevel;
  project.sortedChildren.clear();
  project.notes.clear();
}

namespace {

const char* const kShortColumns =
    "SELECT projects.id,projects.name,projects.super,projects.manager,projects.permoverride,projects.enabled";
const char* const kFullColumns =
    ",projects.descr,projects.status,projects.progress,projects.descr,projects.priority"
    ",projects.due_date,users.name,projects.work"
    ",users.email,projects.timespent,projects.expenses";

// Every stored project into the cache and its index by id, unlinked.
void ReadProjectRows(QuillbookDbConnection& c, bool full) {
  std::string sql = kShortColumns;
  if (full) sql += kFullColumns;
  sql += " FROM projects";
  // A left join: a project whose manager row is gone still loads (with an
  // empty manager name) instead of orphaning its whole subtree.
  if (full) sql += " LEFT JOIN users ON projects.manager=users.id";
  Statement query(c, sql);
  c.projectById.reserve(2048);
  while (query.Step()) {
    auto project = std::make_unique<Project>();
    project->id = query.ColumnInt64(0);
    project->name = query.ColumnText(1);
    project->super = query.ColumnInt64(2);
    project->manager = query.ColumnInt64(3);
    project->permoverride = query.ColumnInt64(4) != 0;
    project->enabled = query.ColumnInt64(5) != 0;
    if (full) {
      project->status = query.ColumnInt(7);
      project->progress = query.ColumnDouble(8);
      project->descr = query.ColumnText(9);
      project->priority = query.ColumnInt(10);
      project->due_date = query.ColumnDouble(11);
      project->managerName = query.ColumnText(12);
      // users.name is never NULL in a stored row: NULL means the row is missing.
      if (query.ColumnIsNull(12))
        c.Log(LOG_ERROR, "Project " + std::to_string(project->id) + " (" + project->name +
                             ") names the missing manager " + std::to_string(project->manager));
      project->work = query.ColumnDouble(13);
      project->managerEmail = query.ColumnText(14);
      project->timespent = query.ColumnDouble(15);
      project->expenses = query.ColumnDouble(16);
    }
    c.projectById[project->id] = project.get();
    c.projectCache.push_back(std::move(project));
  }
}

// The root: the lowest id among the projects without a parent.
Project* LowestParentlessProject(const QuillbookDbConnection& c) {
  Project* root = nullptr;
  for (const auto& project : c.projectCache) {
    if (project->super != 0) continue;
    if (root == nullptr || project->id < root->id) root = project.get();
  }
  return root;
}

void HangBelowRoot(QuillbookDbConnection& c, Project& project, const char* why) {
  c.Log(LOG_ERROR,
        "Project " + std::to_string(project.id) + " (" + project.name + ") " + why + "; shown below the root project");
  project.parent = c.rootProject;
  project.super = c.rootProject->id;
}

// Each project's parent from its stored one; a second root and a project
// whose parent is missing (or itself) hang below the root.
void LinkParents(QuillbookDbConnection& c) {
  for (const auto& project : c.projectCache) {
    if (project.get() == c.rootProject) continue;
    if (project->super == 0) {
      HangBelowRoot(c, *project, "is a second root");
      continue;
    }
    auto found = c.projectById.find(project->super);
    if (found == c.projectById.end() || found->second == project.get()) {
      HangBelowRoot(c, *project, "has no stored parent");
      continue;
    }
    project->parent = found->second;
  }
}

// A sound tree is told by a plain walk of each chain of parents.
bool EveryParentChainReachesRoot(const QuillbookDbConnection& c) {
  const std::size_t limit = c.projectCache.size();
  for (const auto& project : c.projectCache) {
    std::size_t steps = 0;
    const Project* p = project.get();
    while (p->parent != nullptr && ++steps <= limit) p = p->parent;
    if (p != c.rootProject) return false;
  }
  return true;
}

// Parent chains that never reach the root form a cycle: the project where
// the walk comes back to itself is cut loose and hung below the root. Only
// a broken tree is searched for its cycles.
void CutParentCycles(QuillbookDbConnection& c) {
  if (EveryParentChainReachesRoot(c)) return;
  std::set<const Project*> reachesRoot{c.rootProject};
  for (const auto& project : c.projectCache) {
    std::vector<Project*> path;
    std::set<Project*> onPath;
    Project* p = project.get();
    while (reachesRoot.count(p) == 0) {
      if (!onPath.insert(p).second) {
        HangBelowRoot(c, *p, "lies on a cycle of parents");
        break;
      }
      path.push_back(p);
      p = p->parent;
    }
    reachesRoot.insert(path.begin(), path.end());
  }
}

void LinkChildren(QuillbookDbConnection& c) {
  for (const auto& project : c.projectCache) {
    if (project->parent != nullptr) project->parent->children.push_back(project.get());
  }
}

// The project grants onto their projects, and the index by grant id.
void ReadProjectGrants(QuillbookDbConnection& c) {
  Statement grants(c, "SELECT project, accessor, rights, applysub, id FROM projectaccess ");
  while (grants.Step()) {
    const std::int64_t projectId = grants.ColumnInt64(0);
    const std::int64_t grantId = grants.ColumnInt64(4);
    auto found = c.projectById.find(projectId);
    if (found == c.projectById.end()) {
      c.Log(LOG_ERROR, "Project grant " + std::to_string(grantId) + " names the missing project " +
                           std::to_string(projectId) + "; ignored");
      continue;
    }
    found->second->access.emplace_back(grantId, grants.ColumnInt64(1), grants.ColumnInt(2), grants.ColumnInt(3),
                                       GrantKind::Project, 0);
    found->second->access.back().target = projectId;
    c.projectByAccessId[grantId] = found->second;
  }
}

}  // namespace

void QuillbookDbConnection::BuildProjectTree(bool full) {
  ReadProjectRows(*this, full);
  rootProject = LowestParentlessProject(*this);
  if (rootProject == nullptr) {
    Log(LOG_ERROR, "Project tree has no root project");
    throw EQuillbook(ResultCode::InconsistentCategories);
  }
  LinkParents(*this);
  CutParentCycles(*this);
  LinkChildren(*this);
  ReadProjectGrants(*this);
}

void QuillbookDbConnection::MarkProjectsForUser(bool full, bool kept) {
  ForEachProjectRights([&](Project& project, std::int32_t rights) {
    // A kept tree is reset in the same walk, while each project is at hand;
    // the walk reads only what the reset keeps, and parents come first, so
    // no flag set below is reset afterwards.
    if (kept) ResetToShortLoad(project);
    if (HasRights(rights, Right::Read)) {
      project.visible = true;
      MarkProjectAndAncestors(project);
    }
    if (full) {
      project.canEdit = HasRights(rights, Right::Edit);
      project.canManage = HasRights(rights, Right::Manage);
      if (!HasRights(rights, Right::SeeFigures)) {
        project.work = -1;
        project.timespent = -1;
        project.expenses = -1;
      }
    }
  });
  SortProjectTree(*rootProject);
}

void QuillbookDbConnection::ForEachProjectRights(const std::function<void(Project&, std::int32_t)>& every) {
  // Internal work and no user: the same rights everywhere.
  const bool alike = internal || currentUser == nullptr;
  const std::int32_t system = alike ? GetProjectRights(*rootProject) : GetSystemRights(1);
  const std::int64_t userId = alike ? 0 : currentUser->id;
  // What a project hands down: to a child that keeps the inheritance (its
  // manager's right and its grants for sub-projects, and what it got itself
  // the same way), and to one that stops it (grants for every level below).
  struct Pending {
    Project* project;
    std::int32_t inherited;
    std::int32_t everyLevel;
  };
  std::vector<Pending> pending{{rootProject, 0, 0}};
  // The loaded tree has no cycles; the bound only guards records linked by hand.
  std::size_t steps = 0;
  const std::size_t limit = projectCache.size() + 1;
  while (!pending.empty() && steps++ <= limit) {
    const Pending p = pending.back();
    pending.pop_back();
    if (alike) {
      every(*p.project, system);
      for (Project* child : p.project->children) pending.push_back({child, 0, 0});
      continue;
    }
    std::int32_t own = 0;
    std::int32_t toSub = 0;
    std::int32_t toEveryLevel = 0;
    for (const AccessDef& grant : p.project->access) {
      if (!UserHasAccessor(*currentUser, grant.accessor)) continue;
      own |= grant.rights;
      if (grant.applysub == 1 || grant.applysub == 2) toSub |= grant.rights;
      if (grant.applysub == 2) toEveryLevel |= grant.rights;
    }
    const std::int32_t managed = p.project->manager == userId ? Right::Manage : 0;
    const std::int32_t fromAbove = p.project->permoverride ? p.everyLevel : p.inherited;
    every(*p.project, system | managed | own | fromAbove);
    for (Project* child : p.project->children)
      pending.push_back({child, managed | toSub | fromAbove, p.everyLevel | toEveryLevel});
  }
}

void QuillbookDbConnection::SortProjectTree(Project& project) {
  // Iterative, so the depth of the tree never matters to the stack.
  std::vector<Project*> pending{&project};
  while (!pending.empty()) {
    Project* p = pending.back();
    pending.pop_back();
    p->sortedChildren.clear();
    for (Project* child : p->children) {
      if (!child->inTree) continue;
      p->sortedChildren.push_back(child);
      pending.push_back(child);
    }
    std::sort(p->sortedChildren.begin(), p->sortedChildren.end(), ProjectNameLess);
  }
}

std::int32_t QuillbookDbConnection::GetProjectRights(const Project& project) {
  std::int32_t rights = GetSystemRights(SystemPart::System);
  if (internal) return (Right::GrantBookForOthers | Right::BookForOthers | Right::Manage);
  if (currentUser == nullptr) return rights;
  const std::int64_t userId = currentUser->id;
  if (project.manager == userId) rights |= Right::Manage;
  bool stop = false;
  // The loaded tree has no cycles; the bound only guards records linked by hand.
  std::size_t steps = 0;
  const std::size_t limit = projectCache.size() + 1;
  for (const Project* q = &project; q != nullptr && steps <= limit; q = q->parent, ++steps) {
    if (!stop && q->manager == userId) rights |= Right::Manage;
    for (const AccessDef& grant : q->access) {
      if (!UserHasAccessor(*currentUser, grant.accessor)) continue;
      const bool applies = q == &project || grant.applysub == ApplySub::AcrossOverride ||
                           (grant.applysub == ApplySub::SubProjects && !stop);
      if (applies) rights |= grant.rights;
    }
    if (q->permoverride) stop = true;
  }
  return rights;
}

Project* QuillbookDbConnection::FindProject(std::int64_t id) {
  auto found = projectById.find(id);
  return found == projectById.end() ? nullptr : found->second;
}

std::int32_t QuillbookDbConnection::GetProjectRightsById(std::int64_t id) {
  Project* project = FindProject(id);
  if (project == nullptr) throw EQuillbook(ResultCode::NoSuchItem);
  return GetProjectRights(*project);
}

void QuillbookDbConnection::RequireProjectEdit(const Project& project) {
  if (!HasRights(GetProjectRightsById(project.id), Right::Edit)) throw EQuillbook(ResultCode::AccessDenied);
}

void QuillbookDbConnection::RequireProjectManage(std::int64_t projectId) {
  if (!HasRights(GetProjectRightsById(projectId), Right::Manage)) throw EQuillbook(ResultCode::AccessDenied);
}

bool QuillbookDbConnection::HasProjectRight(const Project& project, std::int32_t mask) {
  return HasRights(GetProjectRights(project), mask);
}

bool QuillbookDbConnection::HasRootProjectRight(std::int32_t mask) {
  if (rootProject == nullptr) return false;
  return HasRights(GetProjectRightsById(rootProject->id), mask);
}

bool QuillbookDbConnection::HasRightOnAnyProject(std::int32_t mask) {
  for (const auto& project : projectCache) {
    if (!project->enabled) continue;
    if (HasRights(GetProjectRightsById(project->id), mask)) {
      Log(LOG_TRACE, "perm on " + project->name + " " + std::to_string(mask));
      return true;
    }
  }
  return false;
}
