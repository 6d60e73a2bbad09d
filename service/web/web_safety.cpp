#include "service/web/web_safety.h"

#include "common/text.h"
#include "platform/http/http_request.h"
#include "platform/http/http_values.h"
#include "platform/http/url_coding.h"
#include "service/runtime/request_data.h"

bool IsSecretParam(std::string_view name) {
  const std::string folded = FoldCase(name);
  if (folded == "importdata") return true;
  // A hand-made post names its passwords as it likes.
  if (folded.find("passw") != std::string::npos || folded.find("pwd") != std::string::npos) return true;
  // "session" itself is the frame's: carried where cookies are off, logged
  // by its tag. Under any other name a session id is a secret to us.
  return folded == "sid" || (folded != "session" && folded.find("session") != std::string::npos);
}

SecretPair SecretOfPair(std::string_view name, std::string_view value, const std::string& sessionId) {
  // An encoded text is never shorter than the one it stands for: most values
  // are told apart without decoding them.
  if (!sessionId.empty() && value.size() >= sessionId.size() && SameTextNoCase(URL_Decode(value), sessionId)) {
    return SecretPair::SessionId;
  }
  return IsSecretParam(name) ? SecretPair::Field : SecretPair::None;
}

std::string MaskedParamsText(const HttpValues& params, const std::string& sessionId) {
  std::string text;
  for (size_t i = 0; i < params.GetItemCount(); ++i) {
    if (i > 0) text += "&";
    const std::string& name = params.GetItemName(i);
    std::string value = params.GetItemValue(i);
    // A log reader must not be able to take a session over.
    switch (SecretOfPair(name, value, sessionId)) {
      case SecretPair::Field:
        value = "***";
        break;
      case SecretPair::SessionId:
        value = SessionLogTag(sessionId);
        break;
      case SecretPair::None:
        if (SameTextNoCase(name, "session")) value = SessionLogTag(value);
        break;
    }
    text += name + "=" + value;
  }
  return text;
}

namespace {

// The pairs with which a page answers with a file instead: the database copy
// of "system", the user list of "users", the lists', statistics' and
// project report's CSV and Excel files.
bool AsksForFile(std::string_view pair) {
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string name = URL_Decode(pair.substr(0, equals));
  const std::string value = URL_Decode(pair.substr(equals + 1));
  if (SameTextNoCase(name, "format")) return value == "csv" || value == "xls";
  if (SameTextNoCase(name, "expformat")) return value == "csv";
  return SameTextNoCase(name, "do") && value == "backup";
}

}  // namespace

std::string CarriedReturnUrl(std::string_view query) {
  std::string result;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::string name = URL_Decode(pair.substr(0, pair.find('=')));
    if (!pair.empty() && !IsSecretParam(name) && !SameTextNoCase(name, "session") && !AsksForFile(pair)) {
      if (!result.empty()) result += "&";
      result += pair;
    }
    start = end + 1;
  }
  return result;
}

std::string LogSafe(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      result += "\\x";
      AppendHexByte(result, c);
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

std::string EncodeForLocation(std::string_view target) {
  std::string result;
  result.reserve(target.size());
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\') {
      result += '%';
      AppendHexByte(result, c);
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

std::string RedirectUrl(const TRequestData&, const std::string& target) { return EncodeForLocation(target); }
