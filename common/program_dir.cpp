/*
 * Asks the kernel for the running program's path and builds the data folder's path from it as
 * text, without checking that it exists.
 */
#include "common/program_dir.h"

#include <unistd.h>

#include <vector>

std::string ProgramDir() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "./";
    // A full buffer may hold a cut path, so it is doubled.
    if (static_cast<size_t>(n) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<size_t>(n));
      const size_t slash = path.rfind('/');
      return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string DataDirBeside(const std::string& programDir) { return programDir + "../data/"; }

std::string DefaultDataDir() { return DataDirBeside(ProgramDir()); }
