#pragma once
// Opening a PKCS#12 file with its password to prove that the two fit and to
// tell whose certificate it holds.
#include <string>

struct Pkcs12Info {
  bool loaded = false;
  std::string error;        // why it did not load
  std::string displayName;  // CN="..." O="..." OU="..." of the certificate's subject
};

// From the bytes of a PKCS#12 structure; files with the older encryption
// load as well (the service accepts them too).
Pkcs12Info InspectPkcs12(const std::string& bytes, const std::string& password);
Pkcs12Info InspectPkcs12File(const std::string& path, const std::string& password);
