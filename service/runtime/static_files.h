#pragma once
// Static files of the web interface: which request paths may name one, and
// where it lies.
#include <optional>
#include <string>
#include <string_view>

// True when the raw (not decoded) request path must not reach the file
// system: "..", an encoded dot, a NUL or other control byte, a backslash.
bool IsRefusedPath(std::string_view rawPath);

// The regular file root + relativePath ("/..." form) when it exists and,
// with every symbolic link resolved, still lies inside the root folder.
std::optional<std::string> FindStaticFile(const std::string& root, const std::string& relativePath);

// The whole content of the file; Exception "Cannot read file <name>" when
// it cannot be opened or read.
std::string ReadWholeFile(const std::string& name);
