#pragma once
// What the panel's OpenSSL users share: the providers and the error text.
#include <string>

// Loads the "default" and "legacy" providers once.
void LoadPanelCryptoProviders();
// The text of OpenSSL's latest error (or the fallback), and clears the queue.
std::string TakeOpenSslError(const std::string& fallback);
