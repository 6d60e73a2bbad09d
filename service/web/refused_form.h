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
  // Some of what was typed did not fit within kKeptFormBytes.
  bool cut = false;
};

// What one session keeps of a refused form at most (names and texts): far
// more than anyone types into a form, and a bound on what a session can be
// made to hold until its next page.
constexpr std::size_t kKeptFormBytes = 256 * 1024;

// The posted fields of a form refused for its page: every one but the
// action, the page, the session id, an uploaded file and a password (never
// kept anywhere). Fields are kept in posted order while they fit; the text
// that does not fit whole is kept up to its last whole character that does,
// the fields after it are left out, and cut is set.
RefusedForm KeepRefusedForm(const std::string& page, const HttpValues& params);
