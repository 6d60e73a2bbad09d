// Tree walks over the in-memory project and category records.
#include "service/db/tree_walks.h"

#include "service/db/exceptions.h"
#include "service/db/result_codes.h"

namespace {

// A depth of 5000 still passes and 5001 is the first to throw. The recursive walks count the node
// they start at as 0.
void CheckDepth(int depth) {
  if (depth > kMaxTreeDepth) throw EQuillbook(ResultCode::InconsistentCategories);
}

// One template serves projects and categories, as it needs only id and children of a node.
template <typename Node>
bool SubtreeContains(const Node& node, std::int64_t id, int depth) {
  CheckDepth(depth);
  if (node.id == id) return true;
  for (const Node* child : node.children) {
    if (SubtreeContains(*child, id, depth + 1)) return true;
  }
  return false;
}

template <typename Node>
void AppendSubtreeIds(const Node& node, std::string& text, int depth) {
  CheckDepth(depth);
  // The text is shared by the whole recursion, so it is empty only at the first id: 5 with child 7
  // gives "5", then "5,7".
  if (!text.empty()) text += ",";
  text += std::to_string(node.id);
  for (const Node* child : node.children) AppendSubtreeIds(*child, text, depth + 1);
}

void CollectCategories(const Category& category, std::vector<Category*>& list, int depth) {
  CheckDepth(depth);
  for (Category* child : category.children) {
    list.push_back(child);
    CollectCategories(*child, list, depth + 1);
  }
}

}  // namespace

bool ProjectSubtreeContains(const Project& project, std::int64_t id) { return SubtreeContains(project, id, 0); }

bool CategorySubtreeContains(const Category& category, std::int64_t id) { return SubtreeContains(category, id, 0); }

void CollectCategorySubtree(const Category& category, std::vector<Category*>& list) {
  CollectCategories(category, list, 0);
}

// Looks one level down only: an enabled grandchild below a disabled child does not count.
bool HasEnabledChildProject(const Project& project) {
  for (const Project* child : project.sortedChildren) {
    if (child->enabled) return true;
  }
  return false;
}

bool HasEnabledChildCategory(const Category& category) {
  for (const Category* child : category.children) {
    if (child->enabled) return true;
  }
  return false;
}

std::string ProjectSubtreeIds(const Project& project) {
  std::string text;
  AppendSubtreeIds(project, text, 0);
  return text;
}

std::string CategorySubtreeIds(const Category& category) {
  std::string text;
  AppendSubtreeIds(category, text, 0);
  return text;
}

std::string ProjectPath(const Project& project) {
  // Collected bottom-up, then joined top-down; the root's name is left out.
  std::vector<const Project*> chain;
  int depth = 0;
  for (const Project* p = &project; p->parent != nullptr; p = p->parent) {
    CheckDepth(++depth);
    chain.push_back(p);
  }
  if (chain.empty()) return project.name;
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += " \\ ";
    path += (*it)->name;
  }
  return path;
}

// The starting project is exempt from the early stop: its own mark does not prove that its
// ancestors were visited.
void MarkProjectAndAncestors(Project& project) {
  int depth = 0;
  for (Project* p = &project; p != nullptr; p = p->parent) {
    CheckDepth(++depth);
    // An ancestor already marked has all of its own ancestors marked too.
    if (p->inTree && p != &project) break;
    p->inTree = true;
  }
}

int ProjectDepth(const Project& project) {
  int depth = 0;
  for (const Project* p = project.parent; p != nullptr; p = p->parent) CheckDepth(++depth);
  return depth;
}

// Equal names are less in neither direction, as a sort's comparison requires.
bool ProjectNameLess(const Project* a, const Project* b) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  return a->name.compare(b->name) < 0;
}

// Datatype 0 is the text type here: customs with datatypes 1, 0, 0 give index 1.
int FirstUnsetFieldValueIndex(const Spending& spending) {
  for (size_t i = 0; i < spending.customs.size(); ++i) {
    if (spending.customs[i].datatype == 0) return static_cast<int>(i);
  }
  return -1;
}
