#pragma once
// Text helpers on 8-bit (UTF-8) texts: byte by byte, and case-sensitive
// unless the name says otherwise. Positions given by callers are 1-based.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Every occurrence of search replaced, left to right, occurrences not
// overlapping. An empty search returns the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);

// For HTML element text and attribute values: & < > " ' become
// &amp; &lt; &gt; &quot; &#39;.
std::string HtmlEscape(std::string_view text);
// For a single- or double-quoted JavaScript string inside a script element:
// \ " ' > < / LF CR, the other control characters (\xNN) and U+2028/U+2029.
// (Not JSON: "\>" and "\'" are script escapes only.)
std::string JsEscape(std::string_view text);
// Every double quote doubled; the caller adds the enclosing quotes.
std::string CsvEscapeQuotes(std::string_view text);

// Hexadecimal digits, the one table of them: the digit of the low four bits
// of a value, a byte as two digits, bytes as two lower-case digits each (ids
// and tags), and the value of a digit (-1 for any other character).
enum class HexCase { Upper, Lower };
char HexDigit(unsigned value, HexCase hexCase = HexCase::Upper);
void AppendHexByte(std::string& out, unsigned char byte, HexCase hexCase = HexCase::Upper);
std::string HexEncodeLower(const unsigned char* bytes, std::size_t count);
int HexValue(char c);

// The text from the 1-based position on; a position below 1 counts as 1,
// one beyond the end gives the empty text.
std::string TextFrom(std::string_view text, long long position);
// "0" put in front until the text has the width.
std::string ZeroPad(std::string_view text, int width);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
// The text without the blanks and tabs around it.
std::string_view TrimBlanks(std::string_view text);
// Equal when only the case of ASCII letters differs. Names (INI keys, HTTP
// headers and parameters, "true") are ASCII; other bytes compare exactly, so
// the result never depends on the locale of the process.
bool SameTextNoCase(std::string_view a, std::string_view b);

// The text with every letter in lower case, of any script ("Ü" -> "ü",
// "Σ" -> "σ"), for comparisons that ignore case. Bytes that are no UTF-8
// stay as they are. Does not depend on the locale of the process.
std::string FoldCase(std::string_view utf8);

// A number typed by a user made readable for the number parser: digits kept,
// the last "." or "," kept as the decimal point ".", everything else (other
// separators, blanks, letters, the minus sign) dropped.
std::string NormalizeNumberText(std::string_view text);
// NormalizeNumberText, then converted; EConvertError
// "'<normalised>' is not a valid floating point value" when no number is left
// or when the text holds ":" or a letter (a time or a word: its digits alone
// would be another number).
double ParseNumber(std::string_view text);
// NormalizeNumberText, checked like ParseNumber, returned as text.
std::string NormalizeNumber(std::string_view text);

// A copy in which * / : < > ? \ | " and control characters become "_", and
// blanks too when alsoSpaces is set.
std::string SafeFileName(std::string_view text, bool alsoSpaces);

// The lines of a text, as views into it: they end at CR LF, LF or CR; a last
// line without its end counts, an empty one after the last end does not.
std::vector<std::string_view> SplitLines(std::string_view text);
