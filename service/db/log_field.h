#pragma once
// Custom entry fields and the value of one field.
#include <cstdint>
#include <string>

struct Category;

// The kinds of custom field (LogField::datatype, LogFieldData::datatype).
namespace FieldType {
constexpr std::int32_t Text = 0;
constexpr std::int32_t Number = 1;
constexpr std::int32_t List = 2;  // values are category ids
}  // namespace FieldType

// The two kinds of entry (spendingtype of fields and entries).
namespace SpendingType {
constexpr std::int64_t Time = 1;
constexpr std::int64_t Cost = 2;
}  // namespace SpendingType

struct LogField {
  std::int64_t id = 0;  // names the columns "custom" + id
  std::string name;
  std::int32_t datatype = 0;      // 0 text, 1 number, 2 list
  std::int64_t spendingtype = 0;  // 1 time entries, 2 cost entries
  bool required = false;
  bool enabled = false;
};

struct LogFieldData {
  std::string text;                // text field
  double value = 0;                // number field
  std::int64_t id = 0;             // list field: category id; 0 none
  Category* category = nullptr;    // the cached category with that id; not owned
  std::int32_t datatype = -1;      // 0 text, 1 number, 2 list; any other value: no value
};
