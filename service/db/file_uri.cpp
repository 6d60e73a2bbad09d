/*
 * Percent-encodes a path byte by byte, so that a '?' or '#' in it cannot end the path early.
 */
#include "service/db/file_uri.h"

#include <cctype>
#include <cstring>

std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      // A space (0x20) becomes %20.
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return uri + "?" + query;
}
