// Walks over hand-built project and category trees.
#include "service/db/tree_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "service/db/exceptions.h"
#include "service/db/result_codes.h"

namespace {

// Owns hand-linked projects.
struct ProjectTree {
  // Links both ways, as the walks need: the parent pointer for climbing, the child lists for
  // descending. sortedChildren gets the order of the calls, not a sorted one. A null parent makes
  // a root.
  Project* Add(std::int64_t id, const std::string& name, Project* parent, bool enabled = true) {
    nodes.push_back(std::make_unique<Project>());
    Project* p = nodes.back().get();
    p->id = id;
    p->name = name;
    p->parent = parent;
    p->enabled = enabled;
    if (parent) {
      parent->children.push_back(p);
      parent->sortedChildren.push_back(p);
    }
    return p;
  }
  // Each node is allocated on its own, so the raw pointers handed out stay valid when the vector
  // grows. The links between nodes own nothing, and a test may tie them into a cycle without
  // upsetting the cleanup.
  std::vector<std::unique_ptr<Project>> nodes;
};

// The same for categories, which are linked here through one child list only.
struct CategoryTree {
  Category* Add(std::int64_t id, Category* parent, bool enabled = true) {
    nodes.push_back(std::make_unique<Category>());
    Category* c = nodes.back().get();
    c->id = id;
    c->parent = parent;
    c->enabled = enabled;
    if (parent) parent->children.push_back(c);
    return c;
  }
  std::vector<std::unique_ptr<Category>> nodes;
};

// Turns a thrown EQuillbook into its code, and gives 0 when the work ends normally. Other
// exceptions pass through and fail the test.
int CodeOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const EQuillbook& e) {
    return e.code;
  }
  return 0;
}

}  // namespace

TEST(TreeWalks, PathAndDepthFollowTheParents) {
  ProjectTree tree;
  Project* root = tree.Add(1, "Projects", nullptr);
  Project* a = tree.Add(2, "A", root);
  Project* b = tree.Add(3, "B", a);
  EXPECT_EQ(ProjectPath(*b), "A \\ B");
  EXPECT_EQ(ProjectPath(*a), "A");
  // The root's name is dropped from the paths of its descendants, but the root asked for its own
  // path still gets its name.
  EXPECT_EQ(ProjectPath(*root), "Projects");
  EXPECT_EQ(ProjectDepth(*b), 2);
  EXPECT_EQ(ProjectDepth(*a), 1);
  EXPECT_EQ(ProjectDepth(*root), 0);

  // The mark goes on the project itself as well as on all its ancestors.
  MarkProjectAndAncestors(*b);
  EXPECT_TRUE(root->inTree && a->inTree && b->inTree);
}

// A child's whole subtree comes before its next sibling: 9, below 7, precedes 8, although 8 is
// closer to the top.
TEST(TreeWalks, SubtreesInPreOrder) {
  ProjectTree projects;
  Project* p5 = projects.Add(5, "5", nullptr);
  Project* p7 = projects.Add(7, "7", p5);
  projects.Add(9, "9", p7);
  projects.Add(8, "8", p5);
  EXPECT_EQ(ProjectSubtreeIds(*p5), "5,7,9,8");
  EXPECT_EQ(ProjectSubtreeIds(*p7), "7,9");
  EXPECT_TRUE(ProjectSubtreeContains(*p5, 9));
  EXPECT_FALSE(ProjectSubtreeContains(*p7, 8));

  CategoryTree categories;
  Category* c5 = categories.Add(5, nullptr);
  Category* c7 = categories.Add(7, c5);
  categories.Add(9, c7);
  categories.Add(8, c5);
  std::vector<Category*> list;
  // Collecting leaves out the starting category, hence three entries, whereas the id string below
  // begins with it.
  CollectCategorySubtree(*c5, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->id, 7);
  EXPECT_EQ(list[1]->id, 9);
  EXPECT_EQ(list[2]->id, 8);
  EXPECT_EQ(CategorySubtreeIds(*c5), "5,7,9,8");
  EXPECT_TRUE(CategorySubtreeContains(*c5, 8));
  EXPECT_FALSE(CategorySubtreeContains(*c7, 5));
}

// A child counts only if it is enabled. For projects it must also be in sortedChildren, while
// categories are judged by children.
TEST(TreeWalks, EnabledChildren) {
  ProjectTree projects;
  Project* root = projects.Add(1, "r", nullptr);
  projects.Add(2, "off", root, false);
  EXPECT_FALSE(HasEnabledChildProject(*root));
  Project* on = projects.Add(3, "on", root, true);
  EXPECT_TRUE(HasEnabledChildProject(*root));
  // Only the children shown in the tree count.
  root->sortedChildren.erase(std::find(root->sortedChildren.begin(), root->sortedChildren.end(), on));
  EXPECT_FALSE(HasEnabledChildProject(*root));

  CategoryTree categories;
  Category* top = categories.Add(1, nullptr);
  categories.Add(2, top, false);
  EXPECT_FALSE(HasEnabledChildCategory(*top));
  categories.Add(3, top, true);
  EXPECT_TRUE(HasEnabledChildCategory(*top));
}

TEST(TreeWalks, NamesSortBytewise) {
  ProjectTree tree;
  Project* root = tree.Add(1, "r", nullptr);
  tree.Add(2, "ab", root);
  tree.Add(3, "a", root);
  tree.Add(4, "B", root);
  tree.Add(5, "\xC3\xA9", root);  // a byte above 0x7F sorts after ASCII
  std::vector<Project*> sorted = root->children;
  // std::string compares chars as unsigned, which puts 0xC3 last. Plain signed chars would make it
  // negative and put it first.
  std::sort(sorted.begin(), sorted.end(), ProjectNameLess);
  std::vector<std::string> names;
  for (Project* p : sorted) names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "\xC3\xA9"}));
}

// Projects and categories report a cycle with the same code. The climbing walks meet it through
// parent, the descending ones through the child lists, so both directions have to be tied.
TEST(TreeWalks, CyclesStopWithAnErrorInsteadOfHanging) {
  ProjectTree tree;
  Project* a = tree.Add(1, "a", nullptr);
  Project* b = tree.Add(2, "b", a);
  a->parent = b;  // a <-> b, both ways
  // a already lists b as its child from Add; this adds the way back.
  b->children.push_back(a);
  EXPECT_EQ(CodeOf([&] { ProjectPath(*a); }), ResultCode::InconsistentCategories);
  EXPECT_EQ(CodeOf([&] { ProjectDepth(*a); }), ResultCode::InconsistentCategories);
  EXPECT_EQ(CodeOf([&] { ProjectSubtreeIds(*b); }), ResultCode::InconsistentCategories);
  // 99 is in neither node, so the search cannot end early by finding it and has to notice the
  // cycle.
  EXPECT_EQ(CodeOf([&] { ProjectSubtreeContains(*b, 99); }), ResultCode::InconsistentCategories);

  CategoryTree categories;
  Category* c = categories.Add(1, nullptr);
  // The smallest cycle, a category that is its own child.
  c->children.push_back(c);
  std::vector<Category*> list;
  EXPECT_EQ(CodeOf([&] { CollectCategorySubtree(*c, list); }), ResultCode::InconsistentCategories);
}

// The result is the index of the first custom value whose datatype is 0, here 2, after datatypes 1
// and 2. Without any custom values it is -1.
TEST(TreeWalks, FirstTextValue) {
  Spending spending;
  EXPECT_EQ(FirstUnsetFieldValueIndex(spending), -1);
  spending.customs.resize(3);
  spending.customs[0].datatype = 1;
  spending.customs[1].datatype = 2;
  spending.customs[2].datatype = 0;
  EXPECT_EQ(FirstUnsetFieldValueIndex(spending), 2);
}
