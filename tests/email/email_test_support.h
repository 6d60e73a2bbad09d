#pragma once
// A fresh database from the built template for the e-mail tests, opened on an
// internal connection as the background worker holds it, and the log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/quillbook_config.h"
#include "service/db/connection.h"
#include "service/runtime/email/email_sys.h"
#include "smtp_peer.h"

class LogLines {
 public:
  LogCallback Callback() {
    return [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.emplace_back(level, text);
    };
  }
  bool Contains(const std::string& text, int maxLevel = LOG_TRACE) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& l : lines_)
      if (l.first <= maxLevel && l.second.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string s;
    for (const auto& l : lines_) s += std::to_string(l.first) + " " + l.second + "\n";
    return s;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> lines_;
};

class EmailDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmailSys.pending = false;
    EmailSys.lastSendFailed = false;
    EmailSys.failureTime = 0;
    EmailSys.sendNow = false;
    // Called again by tests that run a table of cases: each case gets a
    // fresh database.
    connection.reset();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
      std::filesystem::remove(dir.path() + "quillbook.db" + suffix);
    connection = std::make_unique<QuillbookDbConnection>();
    connection->logCallback = log.Callback();
    connection->templatePath = PLANDORU_REF_DB;
    connection->Open(dir.path() + "quillbook.db");
    ASSERT_TRUE(connection->open);
    connection->internal = true;
    config.NoEmail = 0;
  }

  void SaveSettings(const std::map<std::string, std::string>& pairs) {
    ASSERT_EQ(connection->SaveConfigs(pairs), 0);
  }
  std::int64_t QueueCount() { return connection->QueryInt64("SELECT COUNT(*) FROM emailqueue"); }

  TempDir dir;
  LogLines log;
  QuillbookConfig config;
  std::unique_ptr<QuillbookDbConnection> connection;
};
