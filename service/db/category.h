#pragma once
// Categories of list fields, and the categories of one field.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Category {
  std::int64_t id = 0;
  std::int64_t supercat = 0;  // parent id; 0 marks the field's root
  std::int64_t field = 0;
  std::string name;
  Category* parent = nullptr;  // not owned
  double costf = 0;
  bool enabled = false;
  std::vector<Category*> children;  // not owned, in read order
};

// Owns every category in byId (the root included).
struct CategoryList {
  CategoryList() = default;
  CategoryList(const CategoryList&) = delete;
  CategoryList& operator=(const CategoryList&) = delete;
  ~CategoryList() {
    for (auto& entry : byId) delete entry.second;
  }

  std::vector<Category*> list;            // below the root, depth first; the root is not in it
  std::map<std::int64_t, Category*> byId;  // owned
  Category* root = nullptr;
};
