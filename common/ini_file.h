#pragma once
// One value of an INI file. Section and key names are compared without case;
// blanks around names and values are ignored; writing replaces the value of
// the key in its section or adds the section (at the end) and the key (at
// the end of its section), and keeps every other line. Values are UTF-8 in
// memory. A file beginning with FF FE is UTF-16LE and stays so; other files
// are 8-bit text. Lines end with CR LF. The file is replaced atomically (a
// temporary file renamed over it) and created with mode 0600.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/atomic_file.h"

using IniValues = std::vector<std::pair<std::string, std::string>>;

// The value of the key, or the default when the file, the section or the key
// does not exist. One pair of enclosing quotes around the value is removed.
std::string IniReadString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          const std::string& file);

// Why the file cannot be read as an INI file, or "" when it can (or does not
// exist): text that is neither UTF-16LE (with its byte-order mark, an even
// number of bytes, surrogates in pairs) nor UTF-8; control characters other
// than tabs and line ends; a line that is not blank, a comment (";" or "#"),
// a section or a key with "="; a last line without its line end (a file cut
// short: every file written here ends with CR LF).
std::string IniFormatProblem(const std::string& file);

// True when the file holds the section (names compared without case).
bool IniSectionExists(std::string_view section, const std::string& file);

// Sets the key; a missing file is created as UTF-16LE with its byte-order
// mark. False when the file could not be written (nothing is changed then).
// The written file gets the owner when one is given.
bool IniWriteString(std::string_view section, std::string_view key, std::string_view value,
                    const std::string& file, const FileOwner* owner = nullptr);

// Several keys of one section in a single replacement of the file: a reader
// or a crash meets all of them changed or none (a half-saved configuration
// could pair a new HTTPS switch with the old certificate). False, with
// nothing changed, when any of them cannot be written.
bool IniWriteStrings(std::string_view section, const IniValues& values, const std::string& file,
                     const FileOwner* owner = nullptr);

// The same for 8-bit INI files ("startlog.txt"): a missing file is created
// without a byte-order mark; an existing UTF-16 file stays UTF-16.
bool IniWriteString8(std::string_view section, std::string_view key, std::string_view value,
                     const std::string& file);
bool IniWriteStrings8(std::string_view section, const IniValues& values, const std::string& file);
