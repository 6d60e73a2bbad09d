#pragma once
#include <string>

// Gives a file the owner and group of a folder. The panel runs as root but
// the service under its own user, which must still be able to open what the
// panel put into its data folder. Does nothing unless we are root.
void OwnLikeFolder(const std::string& file, const std::string& folder);
