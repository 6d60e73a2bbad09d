#pragma once
// The rules of the settings dialog that do not need a window.
#include <string>

// The port text after the HTTPS box changed: ticked turns exactly "80" into
// "443", unticked turns exactly "443" into "80"; any other text stays.
std::string PortAfterHttpsChange(bool httpsTicked, const std::string& portText);

// The web port of the port text: the decimal number at its start (leading
// blanks and a sign allowed, text after the digits ignored); 0 when none.
int PortFromText(const std::string& portText);

struct SettingsInput {
  std::string portText;
  std::string dataDirText;
  bool https = false;
  bool certificateLoaded = false;  // the PKCS#12 file opened with the password
};

// Empty when the dialog may close with OK, else the message that keeps it
// open. A port the service cannot listen on, a relative data folder (the
// service would resolve it against its own working directory) and HTTPS with
// a certificate that does not load would all give a service that cannot start.
std::string CheckSettingsInput(const SettingsInput& input);
