#pragma once
// One line of an uploaded CSV file split into its fields.
#include <string>
#include <string_view>
#include <vector>

// Appends the fields of the line to the list (not cleared first). A doubled
// quote inside a quoted field stands for one; an unterminated quoted field is
// taken as it stands; an empty line gives one empty field.
void SplitCsvLine(std::vector<std::string>& list, std::string_view line, char delimiter, char quote);
