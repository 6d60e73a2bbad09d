#pragma once
// Id lists for the IN (...) clauses of the layer's SQL: decimal numbers the
// program holds, joined with "," and no blanks.
#include <cstdint>
#include <string>
#include <vector>

inline std::string JoinIds(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (std::int64_t id : ids) {
    if (!text.empty()) text += ",";
    text += std::to_string(id);
  }
  return text;
}
