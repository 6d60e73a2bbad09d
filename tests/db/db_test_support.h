#pragma once
// Test support for the database layer: a fresh database made from the built
// template in a private temporary directory, and the log lines of the connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/db/connection.h"
#include "tests/common/temp_dir.h"

// The generated template database (set by tests/db/CMakeLists.txt).
inline std::string RefDbPath() { return PLANDORU_REF_DB; }

// Collects the log lines of one or more connections (any thread).
class LogSink {
 public:
  LogCallback Callback() {
    return [this](int level, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({level, text});
    };
  }
  // Lines at this level or more urgent (lower numbers), in order.
  std::vector<std::string> AtMost(int level) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> result;
    for (const auto& line : lines_)
      if (line.first <= level) result.push_back(line.second);
    return result;
  }
  std::vector<std::string> Errors() { return AtMost(LOG_ERROR); }
  bool Contains(const std::string& text, int level = LOG_TRACE) {
    for (const auto& line : AtMost(level))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> lines_;
};

// A gate one thread waits at until another opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The two accounts of the template.
inline User TemplateAdmin() {
  User user;
  user.id = 1;
  user.usr = "admin";
  user.accessor = 1;
  user.manager = 1;
  user.enabled = true;
  user.notdel = true;
  return user;
}
inline User TemplateUser1() {
  User user;
  user.id = 2;
  user.usr = "user1";
  user.accessor = 2;
  user.manager = 1;
  user.enabled = true;
  return user;
}

// A fresh database from the template, opened on one connection acting for
// the super administrator.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbPath = dir.path() + "quillbook.db";
    connection = OpenConnection();
    ASSERT_TRUE(connection->open);
    admin = TemplateAdmin();
    user1 = TemplateUser1();
    connection->currentUser = &admin;
  }

  std::unique_ptr<QuillbookDbConnection> OpenConnection(int busySleepMs = kBusySleepMs, int busyLimitMs = kBusyLimitMs) {
    auto c = std::make_unique<QuillbookDbConnection>();
    c->logCallback = log.Callback();
    c->templatePath = RefDbPath();
    c->busySleepMs = busySleepMs;
    c->busyLimitMs = busyLimitMs;
    c->Open(dbPath);
    return c;
  }

  std::int64_t Count(const std::string& sql) { return connection->QueryInt64(sql); }

  TempDir dir;
  LogSink log;
  std::string dbPath;
  std::unique_ptr<QuillbookDbConnection> connection;
  User admin;
  User user1;
};
