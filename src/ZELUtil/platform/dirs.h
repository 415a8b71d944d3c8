// Directories and positioned reads for the ZIP reader: the stand-ins for the
// system's current-directory, directory-creation and attribute queries, and a
// read at an absolute position that leaves a descriptor's own position alone.
//
// Paths are UTF-8 with '/' as the separator; callers that accept '\' as well
// convert with nativePath first. Nothing here throws or prints.
#ifndef ZELUTIL_PLATFORM_DIRS_H
#define ZELUTIL_PLATFORM_DIRS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/utf.h"

namespace zel {
namespace platform {

// The process's current directory as UTF-16; empty when it cannot be found
// (deleted, or not reachable).
U16String currentDirectory();

// The UTF-8 form of a UTF-16 path with every '\' turned into '/': both count
// as separators wherever the library joins or splits a path.
std::string nativePath(const U16String& path);

// True when something (a file, a directory, a link to either) is at path.
bool pathExists(const std::string& path);

// Creates one directory level (mode 0777 less the umask). False when it could
// not be created, also when it exists already.
bool makeDirectory(const std::string& path);

// Creates a file for extracted data and holds it exclusively (an advisory
// lock, so a file another holder has locked is left untouched and the call
// fails). An existing regular file with content is replaced by a new file
// (unlinked first, as Info-ZIP unzip does), since truncating a file whose
// pages are still under writeback waits for it; a symbolic link in the file's
// place is replaced too, never written through. readOnly gives the file no write permission.
// A new file is never truncated: on ext4 a cut to zero makes the close start
// writeback at once. Returns -1 on failure.
int createOutputFile(const std::string& path, bool readOnly);

// Reads up to n bytes at absolute position pos, retrying interrupted and short
// reads; returns the count read (less than n only at the end), or -1 on error.
long long readFileAt(int fd, std::uint64_t pos, void* buf, std::size_t n);

}  // namespace platform
}  // namespace zel

#endif  // ZELUTIL_PLATFORM_DIRS_H
