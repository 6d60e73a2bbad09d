#pragma once
// The messages of a page: the user texts of the database layer's result
// codes, a result reported as a message, and the message boxes.
#include <string>

#include "platform/http/html.h"

struct TRequestData;

// The user text of a result code of the database layer.
std::string ResultCodeText(int code);
// Code 0: nothing. Otherwise the level-5 line "session: <id> error: <text>"
// and an ERR message with the code's text.
void ReportResult(TRequestData& data, int code);
// "<div class='msgbox_OK|INFO|ERR'>" + text + "</div>" for each message.
Html WebMessagesHtml(const TRequestData& data);
