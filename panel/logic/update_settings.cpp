/*
 * Gathers the server, CA file and keys for an update and judges whether a key file in the program
 * folder may be used. ReadUpdateSettings starts from the built-in public key; the content of an
 * existing key file replaces it, but only after RootOnlyFileProblem has found nothing against the
 * file and the folders above it. A refusal travels as a sentence in keyProblem, which callers must
 * look at before they use the keys.
 */
#include "panel/logic/update_settings.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/ini_file.h"

namespace {

std::string ReadOr(const std::string& iniPath, const char* key, const char* fallback) {
  // A key that is missing and one that is set but empty both give the fallback.
  const std::string value = IniReadString(kUpdateSection, key, "", iniPath);
  return value.empty() ? fallback : value;
}

std::string UserName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  // getpwuid_r returns 0 with found left null for an unknown id, so both are tested. An entry too
  // long for the buffer also ends in the plain number.
  if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    return std::string("user ") + found->pw_name;
  }
  return "user id " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[1024];
  if (getgrgid_r(gid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    return std::string("the group ") + found->gr_name;
  }
  return "the group with id " + std::to_string(gid);
}

// How others than root can replace or change the file or folder, as the
// rest of a sentence ("" when they cannot): its owner, its group, or
// everybody. A world-writable folder with the sticky bit lets nobody else
// replace root's entries.
std::string NotRootsAlone(const struct stat& st) {
  // The owner comes first because he can change the mode bits whatever they are now. A sticky
  // folder of another user is therefore refused too.
  if (st.st_uid != 0) return "is owned by " + UserName(st.st_uid);
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return "";
  if ((st.st_mode & S_IWOTH) != 0) return "can be changed by every user";
  if ((st.st_mode & S_IWGRP) != 0) return "can be changed by " + GroupName(st.st_gid);
  return "";
}

// The base64 body of a PEM block.
std::string PemBody(const std::string& text) {
  std::string body;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Lines starting with five dashes, such as the BEGIN and END lines, are left out; a file with
    // the bare base64 text gives the same result.
    if (line.rfind("-----", 0) != 0) {
      for (char c : line) {
        if (c != '\r' && c != ' ' && c != '\t') body += c;
      }
    }
    start = end + 1;
  }
  return body;
}

}  // namespace

std::string RootOnlyFileProblem(const std::string& path) {
  constexpr const char* kOnlyRootsFile = "; only a regular file owned by root is accepted.";
  // O_NOFOLLOW makes open fail with ELOOP when the file is a link, and fstat then looks at the
  // very file that was opened.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) return path + " is a symbolic link" + kOnlyRootsFile;
  if (fd < 0) return path + " cannot be read: " + std::strerror(errno) + ".";
  struct stat st {};
  const bool examined = fstat(fd, &st) == 0;
  close(fd);
  if (!examined || !S_ISREG(st.st_mode)) return path + " is not a regular file" + kOnlyRootsFile;
  if (const std::string how = NotRootsAlone(st); !how.empty()) {
    return path + " " + how +
           (st.st_uid != 0 ? kOnlyRootsFile : "; only a file that root alone can change is accepted.");
  }
  // Whoever can write to a folder may replace what lies in it, so each folder up to the root is
  // examined. realpath resolves links first, so the walk climbs the real folders: /opt/panel,
  // /opt, then /.
  const size_t slash = path.rfind('/');
  char real[PATH_MAX];
  if (realpath(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), real) == nullptr) {
    return path + " lies in a folder that cannot be examined: " + std::strerror(errno) + ".";
  }
  for (std::string folder = real;;) {
    if (stat(folder.c_str(), &st) != 0) {
      return path + " lies in the folder " + folder + ", which cannot be examined: " + std::strerror(errno) + ".";
    }
    if (const std::string how = NotRootsAlone(st); !how.empty()) {
      return path + " lies in the folder " + folder + ", which " + how +
             "; only a file in folders that root alone can change is accepted.";
    }
    if (folder == "/") break;
    const size_t up = folder.rfind('/');
    folder = up == 0 ? "/" : folder.substr(0, up);
  }
  return "";
}

UpdateSettings ReadUpdateSettings(const std::string& iniPath, const std::string& programDir) {
  UpdateSettings settings;
  settings.server = ReadOr(iniPath, "Server", kDefaultUpdateServer);
  settings.caFile = ReadOr(iniPath, "CaFile", kDefaultUpdateCaFile);
  settings.packageKey = kUpdatePackageKey;
  settings.publicKey = kDefaultUpdatePublicKey;
  while (!settings.server.empty() && settings.server.back() == '/') settings.server.pop_back();

  const std::string keyFile = programDir + kUpdateKeyFileName;
  struct stat st {};
  // lstat finds a dangling link present, so it is refused below instead of passing for a missing
  // key file. Errors other than ENOENT go on to be reported as well.
  if (lstat(keyFile.c_str(), &st) != 0 && errno == ENOENT) return settings;
  settings.keyProblem = RootOnlyFileProblem(keyFile);
  if (!settings.keyProblem.empty()) {
    settings.keyProblem = "The update key " + settings.keyProblem;
    // Emptied so that the built-in key does not step in for a refused file.
    settings.publicKey.clear();
    return settings;
  }
  // A file that cannot be opened leaves text empty and is reported as holding no key. The size is
  // tested before each append, so text can pass 65536 bytes by less than one buffer.
  std::string text;
  const int fd = open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  char buffer[4096];
  ssize_t n = 0;
  while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0 && text.size() < 65536) text.append(buffer, size_t(n));
  if (fd >= 0) close(fd);
  settings.publicKey = PemBody(text);
  if (settings.publicKey.empty()) settings.keyProblem = "The update key " + keyFile + " holds no key.";
  return settings;
}
