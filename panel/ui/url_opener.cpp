/*
 * Opens an address directly when the process is not root, and otherwise starts xdg-open through
 * runuser as the user found by InvokingUser.
 */
#include "panel/ui/url_opener.h"

#include <pwd.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>
#include <cstdlib>

#include "platform/service/command_runner.h"

namespace {

// The name of the user who started the panel through sudo or pkexec.
std::string InvokingUser() {
  if (const char* sudoUser = std::getenv("SUDO_USER"); sudoUser != nullptr && *sudoUser != '\0') {
    return sudoUser;
  }
  // pkexec gives a numeric id, so the name has to be looked up.
  if (const char* uid = std::getenv("PKEXEC_UID"); uid != nullptr && *uid != '\0') {
    struct passwd pwd {};
    struct passwd* result = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when no such user exists; only the null result tells. The name
    // points into the local buffer and is copied into the returned string.
    if (getpwuid_r(static_cast<uid_t>(std::strtoul(uid, nullptr, 10)), &pwd, buffer, sizeof(buffer), &result) == 0 &&
        result != nullptr) {
      return pwd.pw_name;
    }
  }
  return "";
}

}  // namespace

bool DesktopUrlOpener::Open(const std::string& url) {
  if (geteuid() != 0) return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  const std::string user = InvokingUser();
  if (user.empty() || user == "root") return false;
  PosixCommandRunner runner;
  // "--" ends runuser's own options, so what follows is the command to run.
  return runner.Spawn({"runuser", "-u", user, "--", "xdg-open", url});
}
