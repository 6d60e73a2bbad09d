/*
 * Turns a client address into a key that is the same for all IPv6 addresses of one /64 network.
 */
#include "platform/http/client_address.h"

#include <arpa/inet.h>

#include <cstring>

std::string ClientAddressKey(const std::string& address) {
  if (address.find(':') == std::string::npos) return address;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  // Clearing the last 8 bytes turns "2001:db8:1:2:3::9" into "2001:db8:1:2::".
  std::memset(&v6.s6_addr[8], 0, 8);
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &v6, text, sizeof(text));
  return std::string(text) + "/64";
}
