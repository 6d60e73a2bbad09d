#pragma once
// Static files of the web interface: which request paths may name one, and
// where it lies.
#include <optional>
#include <string>
#include <string_view>
#include "common/dates.h"

// True when the raw (not decoded) request path must not reach the file
// system: "..", an encoded dot, a NUL or other control byte, a backslash.
bool IsRefusedPath(std::string_view rawPath);

// The regular file root + relativePath ("/..." form) when it exists and,
// with every symbolic link resolved, still lies inside the root folder.
std::optional<std::string> FindStaticFile(const std::string& root, const std::string& relativePath);

// The whole content of the file; Exception "Cannot read file <name>" when
// it cannot be opened or read.
std::string ReadWholeFile(const std::string& name);

// The HTTP date of a local date-time: "Tue, 05 Mar 2024 13:07:09 GMT",
// taken from the instant itself (right across daylight-saving changes).
std::string HttpDate(TDateTime local);
// Content type by extension, compared with case: .js .css .jpg .png .gif;
// any other (or none) "".
std::string MimeTypeOf(std::string_view fileName);
