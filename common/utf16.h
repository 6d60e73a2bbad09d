#pragma once
// UTF-8 <-> UTF-16LE for the files that keep the UTF-16 format. Malformed
// input never fails: each bad byte or lone surrogate becomes U+FFFD.
#include <string>
#include <string_view>

// UTF-8 text to UTF-16LE bytes (no byte-order mark).
std::string Utf8ToUtf16Le(std::string_view utf8);
// UTF-16LE bytes (no byte-order mark; an odd last byte is dropped) to UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes);
