#pragma once
// A form whose action the service refused, kept in the user's session for
// the one page after the redirect, which shows the form again as it was
// typed. It never travels in an address: a link from elsewhere cannot fill
// a form, and a text costs no more than its own bytes.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class HttpValues;

struct RefusedForm {
  // The page that shows the form; "" when there is no refused form.
  std::string page;
  // Name and text of each field as typed (decoded once), in posted order.
  std::vector<std::pair<std::string, std::string>> fields;
  // Not all that was typed is here: some of it did not fit within
  // kKeptFormBytes.
  bool cut = false;
  // Nothing that was typed is here: the whole form gave way to newer ones
  // (kKeptFormsBudgetBytes), and its page is "" and it has no fields.
  bool gaveWay = false;
};

// What one session keeps of a refused form at most (names and texts): far
// more than anyone types into a form, and a bound on what a session can be
// made to hold until its next page.
constexpr std::size_t kKeptFormBytes = 256 * 1024;
// What all sessions together keep of refused forms at most (kept_forms.h).
// Every login opens a session, so a bound per session is no bound: past
// this the oldest kept form gives way. Fifteen forms at their bound (each
// counted for its pages and its bookkeeping), or thousands of ordinary ones.
constexpr std::size_t kKeptFormsBudgetBytes = 4 * 1024 * 1024;

// The posted fields of a form refused for its page, of those the page's
// form has (fieldNames, compared as the request's parameters are, without
// regard to case): what else a post carries was not typed into that form.
// An uploaded file and a password are never kept, even where named. Fields
// are kept in posted order, under the page's own names, while they fit;
// the text that does not fit whole is kept up to its last whole character
// that does, the fields after it are left out, and cut is set.
RefusedForm KeepRefusedForm(const std::string& page, const std::vector<std::string>& fieldNames,
                            const HttpValues& params);
