#pragma once
// UTF-8 <-> UTF-16LE for the files that keep the UTF-16 format, and the
// reading of text files that people save with other programs (UTF-8,
// UTF-16 or Windows-1252) into the UTF-8 that is stored. Malformed input
// never fails: each bad byte or lone surrogate becomes U+FFFD.
#include <string>
#include <string_view>

// The one UTF-8 decoder and encoder. NextCodePoint gives the code point at
// i and advances i past it; a bad sequence gives U+FFFD, clears `ok` and
// moves on by one byte.
char32_t NextCodePoint(std::string_view utf8, size_t& i, bool& ok);
void AppendUtf8(std::string& out, char32_t code);

// UTF-8 text to UTF-16LE bytes (no byte-order mark).
std::string Utf8ToUtf16Le(std::string_view utf8);
// UTF-16LE bytes (no byte-order mark; an odd last byte is dropped) to UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points beyond U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The text of a file as UTF-8 without a byte-order mark: UTF-8 with or
// without a byte-order mark, UTF-16 with one (little or big endian), and
// any other bytes as Windows-1252, the default of spreadsheet programs.
std::string TextFileToUtf8(std::string_view bytes);
