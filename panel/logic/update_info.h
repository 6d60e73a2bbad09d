#pragma once
// The version file "zq.ver" of the update server: lines ended by CR LF, CR
// or LF; "[Name]" opens a section. In [Version] the last non-empty line is
// the server's version, [Description] is shown to the administrator line by
// line, and [Package] holds "Size" (bytes of "zq.upd") and "Signature"
// (base64 Ed25519 signature over the version text, a LF and the package).
#include <cstdint>
#include <string>
#include <vector>

class TUpdateInfo {
 public:
  std::string Text;
  std::string InstalledVersion;
  std::string ServerVersion;
  std::string Description;  // each line followed by CR LF
  std::string PackageSize;
  std::string PackageSignature;

  void Parse();
  // Component by component, as unsigned numbers (a part that is no number
  // counts as 0, missing parts as 0, parts after the fourth are ignored).
  bool IsNewer() const;
};

// The parts of a version text ("1.5.6.0" -> 1, 5, 6, 0).
std::vector<uint32_t> VersionParts(const std::string& version);
