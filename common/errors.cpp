/*
 * Builds the fixed conversion error texts, each public function passing its own tail to one shared
 * helper that puts the offending text in front.
 */
#include "common/errors.h"

namespace {
// The text goes in unchanged, so an empty one gives "'' is not a valid integer value".
std::string Quoted(std::string_view text, const char* tail) {
  std::string message = "'";
  message.append(text);
  message += "' ";
  message += tail;
  return message;
}
}  // namespace

EConvertError EConvertError::InvalidBoolean(std::string_view text) {
  return EConvertError(Quoted(text, "is not a valid boolean value"));
}
EConvertError EConvertError::InvalidInteger(std::string_view text) {
  return EConvertError(Quoted(text, "is not a valid integer value"));
}
EConvertError EConvertError::InvalidFloat(std::string_view text) {
  return EConvertError(Quoted(text, "is not a valid floating point value"));
}
