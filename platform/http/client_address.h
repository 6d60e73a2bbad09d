#pragma once
// The key by which the front door counts a client address against its
// per-address limits: an IPv4 address as it is, an IPv6 address by its /64
// (one host commonly holds the whole prefix, so counting its addresses
// apart would multiply every per-address limit).
#include <string>

std::string ClientAddressKey(const std::string& address);
