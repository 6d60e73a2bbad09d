#pragma once
// The statistics table as an Excel 97-2003 workbook (the download "data.xls").
#include <string>

#include "service/db/configured_formats.h"
#include "service/db/stat_data.h"

class QuillbookDbConnection;

// The bytes of a workbook with one sheet: an optional warning in A1, the
// header from B2 (white bold on dark blue), the rows from row 3 with indented
// labels and whole numbers, and the total line after an empty row. A table
// beyond the format's 65,536 rows or 256 columns raises XlsRangeError.
std::string StatisticsTableXls(QuillbookDbConnection& db, const DisplayFormats& formats, const StatData& data);
