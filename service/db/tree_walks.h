#pragma once
// Walks over the cached project tree and the category trees, and the search
// for a spending's first text value. Every walk stops with
// EQuillbook(InconsistentCategories) when it goes deeper than kMaxTreeDepth,
// so a tree damaged into a cycle cannot hang or overflow the stack.
#include <string>
#include <vector>

#include "service/db/category.h"
#include "service/db/project.h"
#include "service/db/spending.h"
#include "service/db/user.h"  // UserHasAccessor

constexpr int kMaxTreeDepth = 5000;

bool ProjectSubtreeContains(const Project& project, std::int64_t id);
bool CategorySubtreeContains(const Category& category, std::int64_t id);
// Appends the descendants (not the category itself) in depth-first pre-order.
void CollectCategorySubtree(const Category& category, std::vector<Category*>& list);
bool HasEnabledChildProject(const Project& project);  // among sortedChildren
bool HasEnabledChildCategory(const Category& category);
// "5,7,9,8": the id and every descendant's, depth-first pre-order.
std::string ProjectSubtreeIds(const Project& project);
std::string CategorySubtreeIds(const Category& category);
// Names below the root joined by " \ "; the root alone gives its own name.
std::string ProjectPath(const Project& project);
void MarkProjectAndAncestors(Project& project);  // sets inTree up to the root
int ProjectDepth(const Project& project);        // 0 for the root
// Byte-wise (unsigned) name order; a prefix sorts first.
bool ProjectNameLess(const Project* a, const Project* b);
// Index of the first text value among the spending's customs, -1 none.
int FirstUnsetFieldValueIndex(const Spending& spending);
