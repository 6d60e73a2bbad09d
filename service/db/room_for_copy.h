#pragma once
// Work that writes a whole copy of the database beside it (the start check's
// copy to play a journal back on, a VACUUM's write-ahead log) needs that much
// free room in the data folder; without it, it would fill the file system
// under the logs and every later write.
#include <cstdint>
#include <string>
#include <vector>

// Why the folder of the first file has no room for a copy of the files that
// exist, or "" when it has: "the copy needs 1.4 MB and /data has 844 KB free".
std::string NoRoomForCopy(const std::vector<std::string>& files);

// Bytes as a person reads them in a message: "844 KB", "1.4 MB".
std::string SizeText(uintmax_t bytes);
