#pragma once
// A workbook saved for a request: the stop of the service can end the save
// between two pieces of the file, so that the request is turned away instead
// of its reply being cut off (EInterrupted, see QuillbookDbConnection).
#include <functional>
#include <string>
#include <string_view>

class QuillbookDbConnection;
class XlsWorkbook;

void SaveWorkbook(const XlsWorkbook& book, const QuillbookDbConnection& db,
                  const std::function<void(std::string_view)>& write);
std::string WorkbookBytes(const XlsWorkbook& book, const QuillbookDbConnection& db);
