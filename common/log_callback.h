#pragma once
// The log callback every layer reports through: (level, text).
// Levels: 2 error, 3 warning, 4 information, 5 user activity, 8 trace.
#include <functional>
#include <string>

enum LogLevel : int {
  LOG_ERROR = 2,
  LOG_WARNING = 3,
  LOG_INFO = 4,
  LOG_USER = 5,
  LOG_TRACE = 8,
};

using LogCallback = std::function<void(int level, const std::string& text)>;
