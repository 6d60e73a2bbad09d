#pragma once
// The messages of a page: the user texts of the database layer's result
// codes, a result reported as a message, and the message boxes.
#include <string>

#include "platform/http/html.h"

class QuillbookDbConnection;
struct TRequestData;

// The user text of a result code of the database layer.
std::string ResultCodeText(int code);
// What the user may need to know beside the code's text: for a database
// error that came from a data folder without room (the connection's last
// failure), that the folder is full; "" otherwise.
std::string ResultCauseText(int code, const QuillbookDbConnection* db);
// Code 0: nothing. Otherwise the level-5 line "session: <id> error: <text>"
// and an ERR message with the code's text, and one with its cause if any.
void ReportResult(TRequestData& data, int code);
// "<div class='msgbox_OK|INFO|ERR'>" + text + "</div>" for each message.
Html WebMessagesHtml(const TRequestData& data);
