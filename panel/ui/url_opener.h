#pragma once
// Opens an address (the web interface, the manual) in the desktop user's
// browser. The panel runs as root; a browser must not: under sudo or pkexec
// the browser is started as the user who asked for the panel, and a root
// session without such a user gets no browser at all.
#include <string>

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when no browser could be started (the caller then shows the address).
  virtual bool Open(const std::string& url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
 public:
  bool Open(const std::string& url) override;
};
