// Consistency check and repair of the derived data (sheet states copied into
// the entries, project totals).
//
// Placeholder until the entry layer exists: the check needs the project, category
// and entry queries. Until then an upgrade from a file older than version 141 is
// refused (rolled back, the file stays as it is) instead of skipping the repair.
#include "connection.h"

void QuillbookDbConnection::CheckConsistency(bool /*repair*/, bool /*report*/) {
  throw EQuillbook(ResultCode::NotSupported);
}
