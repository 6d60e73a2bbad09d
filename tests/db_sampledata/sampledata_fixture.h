#pragma once
// A fresh template database and the installation's sample data script.
#include <string>

#include "common/clock.h"
#include "tests/db/db_test_support.h"

inline std::string SampleScriptPath() { return PLANDORU_SAMPLE_SQL; }

class SampleDataTest : public DbTest {
 protected:
  void Exec(const std::string& sql) { ASSERT_EQ(connection->Exec(sql), SQLITE_OK) << sql; }
  // The check as the upgrade and the loader run it: inside a transaction of
  // the caller; report only, so nothing may change.
  void CheckOnly() {
    connection->BeginImmediate();
    connection->CheckConsistency(false, true);
    connection->Rollback();
  }
  std::int64_t Monday(TDateTime date) { return static_cast<std::int64_t>(date) - DayOfWeek(date) + 2; }
};
