#pragma once
// btrfs writes a changed block of a file anew elsewhere (copy on write), so
// a file that has its blocks still needs new room for every change, and a
// change through a shared mapping that finds none ends the process with
// SIGBUS. A file that is not copied on write is changed where it lies.
#include <string>

// Turns copying on write off for the file open on fd where its file system
// copies on write; only an empty file can be changed so. True where the
// file is not copied on write now (also on every other file system).
bool StopCopyOnWrite(int fd);

// Whether the file open on fd is copied on write and too late (not empty)
// to be changed.
bool CopiedOnWrite(int fd);

// Whether the folder's file system copies on write (btrfs): there a block
// written anew takes new room while the one it replaces is held until the
// file system's next commit.
bool FolderCopiesOnWrite(const std::string& folder);
