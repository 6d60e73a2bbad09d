#pragma once
// The exception classes shared by both programs. `Exception` is the root of
// our own errors; `EConvertError` reports a text that does not convert to the
// value asked for (the texts are fixed: callers and tests compare them).
#include <stdexcept>
#include <string>
#include <string_view>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class EConvertError : public Exception {
 public:
  explicit EConvertError(const std::string& message) : Exception(message) {}

  // "'<text>' is not a valid boolean value"
  static EConvertError InvalidBoolean(std::string_view text);
  // "'<text>' is not a valid integer value"
  static EConvertError InvalidInteger(std::string_view text);
  // "'<text>' is not a valid floating point value"
  static EConvertError InvalidFloat(std::string_view text);
};
