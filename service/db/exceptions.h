#pragma once
// The two exceptions of the database layer. Their message is always empty:
// the cause is logged separately (the DBError line, or the result code).
#include "common/errors.h"

// An SQLite call failed: a statement could not be prepared, a step ended in an
// error, or a statement run through ExecOrThrow returned a non-zero result.
class EDatabase : public Exception {
 public:
  EDatabase() : Exception("") {}
};

// A result code of the layer (see result_codes.h).
class EQuillbook : public Exception {
 public:
  explicit EQuillbook(int code) : Exception(""), code(code) {}
  int code;
};
