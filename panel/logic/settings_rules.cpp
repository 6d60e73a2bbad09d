/*
 * Checks the settings dialog's input and adapts the port to HTTPS; the checks run in order and the
 * first that fails supplies the message.
 */
#include "panel/logic/settings_rules.h"

#include <sys/stat.h>

#include "common/numbers.h"

std::string PortAfterHttpsChange(bool httpsTicked, const std::string& portText) {
  if (httpsTicked && portText == "80") return "443";
  if (!httpsTicked && portText == "443") return "80";
  return portText;
}

int PortFromText(const std::string& portText) { return LeadingInt(portText); }

std::string CheckSettingsInput(const SettingsInput& input) {
  struct stat st {};
  // stat follows links, so a link to a folder passes. The empty test also protects the front()
  // call below.
  if (input.dataDirText.empty() || stat(input.dataDirText.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "Data directory does not exist.";
  }
  if (input.dataDirText.front() != '/') return "The data directory must be given as an absolute path.";
  const int port = PortFromText(input.portText);
  // "8080x" passes as 8080, while text without a leading number gives 0 and is refused.
  if (port < 1 || port > 65535) return "The port number must be a number from 1 to 65535.";
  if (input.https && !input.certificateLoaded) {
    return "HTTPS needs a PKCS#12 file that loads with its password. Specify the file again, create a "
           "certificate, or turn HTTPS off.";
  }
  return "";
}
