#pragma once
#include <optional>
#include <string>

#include "common/atomic_file.h"

// The owner and group of a folder, for the files the panel writes into it:
// the panel runs as root but the service under its own user, which must
// still be able to open what the panel put into its data folder. None
// unless we are root (then the files are ours anyway) or when the folder
// cannot be examined.
std::optional<FileOwner> FolderOwner(const std::string& folder);
