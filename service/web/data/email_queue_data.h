#pragma once
// The e-mail queue page's list.
#include <string_view>

#include "platform/http/js_writer.h"

struct EmailList;

// "emails": "var super_email = \"...\";" with the built-in administrator's
// address, then "var emails = [" + {id,to,subj,date} objects joined by ","
// on one line + "];". The e-mail bodies are not listed.
Js WriteEmailQueueJs(std::string_view superEmail, const EmailList& list);
