#pragma once
// Replacing a whole file so that a reader, or a crash, never meets half of it.
#include <string>
#include <string_view>
#include <sys/types.h>

// The owner a written file is given (a program running as root writes into
// a folder of another account).
struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Writes the bytes to a fresh temporary file beside path (created with the
// mode from the start, so a secret is never readable by others, not even for
// a moment), flushes it to disk and renames it over path. An owner is set on
// the temporary file's descriptor before the rename: never by path, which in
// a folder of another account could be a link to anywhere. False when any
// step fails (errno then says why); path is then unchanged and no temporary
// file is left behind.
// keepRoom: bytes the file holds as its own, beyond its text where that is
// shorter, for a later write over it in place where the folder has no room
// for a new file: allocated ahead, on btrfs in blocks not copied on write
// (without room for them the file is written as it is).
bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                         const FileOwner* owner = nullptr, size_t keepRoom = 0);
