#pragma once
// A private installation tree for the data module: bin/ (the program
// folder), data/config.ini on a port claimed for the test, stdata/ref.db,
// lib/, webfiles/, templates/.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "tests/common/claimed_port.h"
#include "tests/common/temp_dir.h"

// The lines of a log file's text, without their CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// WriteFileBytes into a folder made first when it is missing.
inline void WriteAll(const std::string& file, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  WriteFileBytes(file, bytes);
}

class InstallTree {
 public:
  InstallTree() : root_(dir_.path()) {
    for (const char* dir : {"bin", "data", "lib", "webfiles", "templates", "stdata"}) {
      std::filesystem::create_directories(root_ + dir);
    }
    std::filesystem::copy_file(PLANDORU_REF_DB, root_ + "stdata/ref.db");
    port_ = ClaimLoopbackPort();
    SetSetting("WebPort", std::to_string(port_));
    SetSetting("DataDir", DataDir());
  }
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;

  void SetSetting(const std::string& key, const std::string& value) {
    IniWriteString("Main", key, value, DataDir() + "config.ini");
  }
  const std::string& Root() const { return root_; }
  std::string ProgramDir() const { return root_ + "bin/"; }
  std::string DataDir() const { return root_ + "data/"; }
  int Port() const { return port_; }

 private:
  TempDir dir_;  // removed with the tree
  std::string root_;
  int port_ = 0;
};
