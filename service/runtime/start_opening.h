#pragma once
// The start's first opening of the database, on a data folder that may be
// short of room for what opening writes: a database made from the template,
// an upgrade, the default settings, the index of its log.
#include <string>

#include "common/errors.h"

class QuillbookDbConnection;
class QuillbookDbPool;

// An opening refused for a cause the error log tells in SQLite's words (its
// DBError line): the start report sends its reader there (StartReport), the
// refusal's own line in the error log (what) does not.
class EOpeningRefused : public Exception {
 public:
  EOpeningRefused(const std::string& refusal, const std::string& startReport)
      : Exception(refusal), startReport_(startReport) {}
  const std::string& StartReport() const { return startReport_; }

 private:
  std::string startReport_;
};

// The pool's first connection. Where the opening found no room but its end
// gave some back (closing the failed opening played a log into the file and
// removed it), it is tried once more. Otherwise throws Exception: for want
// of room, with what was needed where it can be told, the room that was
// free and what was done to the files; for any other cause,
// EOpeningRefused.
QuillbookDbConnection* OpenDatabaseAtStart(QuillbookDbPool& pool, const std::string& databasePath,
                                           const std::string& templatePath);
