#pragma once
// The two exceptions of the database layer, and the one place where an
// exception in flight becomes a result code. EDatabase's message is empty:
// its DBError line, logged beside it, says it all.
#include <string>

#include "common/errors.h"
#include "common/log_callback.h"

// An SQLite call failed: a statement could not be prepared, a step ended in an
// error, or a statement run through ExecOrThrow returned a non-zero result.
// It carries what SQLite said at the moment of the failure, so the DBError
// line stays true whatever ran on the connection after it (a rollback).
class EDatabase : public Exception {
 public:
  EDatabase(int code, std::string description, std::string sql, int systemErrno = 0)
      : EDatabase(std::string(), code, std::move(description), std::move(sql), systemErrno) {}
  int code;
  std::string description;
  std::string sql;
  int systemErrno;  // the system's errno behind an I/O error of SQLite's, 0 when none is known

 protected:
  // A failure that no DBError line tells: its message says it.
  EDatabase(const std::string& message, int code, std::string description, std::string sql, int systemErrno)
      : Exception(message),
        code(code),
        description(std::move(description)),
        sql(std::move(sql)),
        systemErrno(systemErrno) {}
};

// The stop of the service interrupted the database under the work: a
// statement ended or a lock wait gave up (SQLite's code and message as
// with any EDatabase), or a long loop outside the database saw the stop and
// gave up. Nothing went wrong with the data: the request is turned away,
// and the request entry logs it once, so no runner logs it as an error.
class EInterrupted : public EDatabase {
 public:
  using EDatabase::EDatabase;
};

// A result code of the layer (see result_codes.h). Its message is why, where
// the thrower can say it, else the code: the report of an internal error
// never shows an empty one.
class EQuillbook : public Exception {
 public:
  explicit EQuillbook(int code, const std::string& why = std::string())
      : Exception(why.empty() ? "result code " + std::to_string(code) : why), code(code) {}
  int code;
};

// Whether SQLite's failure came from a file system without room: its own
// "database or disk is full", or a file it grew (the log's index) that the
// system refused for want of room or of quota, which SQLite calls an I/O error.
bool ForWantOfRoom(int code, int systemErrno);

// SQLite's words for its failure, where a file it could not grow for want
// of room (the log's index among them), which it calls an I/O error, is
// told as a full folder: "database or disk is full (No space left on
// device)".
std::string FailureWords(int code, const std::string& words, int systemErrno);

// "DBError. SQL: <sql> Code: <code>. Description: <description>"
std::string DbErrorLine(const std::string& sql, int code, const std::string& description);

// Call only inside a catch block of std::exception: the result code of the
// exception in flight, logged the one way every runner logs it. EQuillbook
// gives its code (from 300 on: "Internal error, code: N" and the exception
// report), EDatabase 303 (its DBError line and the report), any other
// exception 306 (the report). EInterrupted is 303 too, logged by nobody here.
int ResultOfCurrentException(const LogCallback& log);
