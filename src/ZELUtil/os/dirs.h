// Directories: the stand-ins for the system's current-directory,
// directory-creation and existence queries.
//
// Paths are UTF-8 with '/' as the separator (text/utf.h's nativePath turns a
// library path into one). Nothing here throws or prints.
#ifndef ZELUTIL_OS_DIRS_H
#define ZELUTIL_OS_DIRS_H

#include <string>

namespace zel {
namespace os {

// The process's current directory (UTF-8); empty when it cannot be found
// (deleted, or not reachable).
std::string currentDirectory();

// True when something (a file, a directory, a link to either) is at path.
bool pathExists(const std::string& path);

// Creates one directory level (mode 0777 less the umask). False when it could
// not be created, also when it exists already.
bool makeDirectory(const std::string& path);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_DIRS_H
