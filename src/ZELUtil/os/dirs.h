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

// ---- folders held open ------------------------------------------------------
//
// Extraction creates its folders and files relative to folder descriptors, so
// that no symbolic link met on the way is followed and a file appears under
// its name only once it is complete. Descriptors are closed with closeFile
// (os/file.h).

// Opens the folder at path (a link to a folder is followed), first creating
// it, one level only, when create is set and nothing is there. An empty path
// is the current directory. Returns -1 on failure.
int openFolder(const std::string& path, bool create);

// The root folder of the drive drive ("C:") names, for a path that starts
// with a drive letter. POSIX has no drives: there such a path is taken from
// the current directory. Returns -1 on failure.
int openDriveRoot(const std::string& drive);

// A second descriptor of the open folder dirFd (close-on-exec), or -1.
int duplicateFolder(int dirFd);

// Opens the folder name inside the folder dirFd, creating it first when
// create is set and nothing is there (then *created, when given, is set).
// With followLinks false a symbolic link in name's place is refused, whatever
// it points at. name is one path component. Returns -1 on failure.
int openSubfolder(int dirFd, const std::string& name, bool create, bool followLinks, bool* created = nullptr);

// Creates a new, empty file with a name of its own choosing in the folder
// dirFd (never an existing file, never through a link) and opens it for
// writing; *name receives the name. mode is its permission bits less the
// umask; the descriptor may write whatever they say. Returns -1 on failure.
int createTempFile(int dirFd, unsigned mode, std::string* name);

// Creates a symbolic link to target (taken as it is, never resolved) with a
// name of its own choosing in the folder dirFd; *name receives the name. For
// a caller that then renames it into place. False on failure.
bool createTempLink(int dirFd, const std::string& target, std::string* name);

// How giving a file its name went.
enum class NameResult {
  kNamed,
  kExists,  // something (a file, a folder, a link) is at the name; nothing changed
  kFailed,
};

// Renames from to to, both in the folder dirFd. With replace an existing file
// (or link) at to is replaced in one step; without, anything at to stays and
// the result is kExists.
NameResult renameInFolder(int dirFd, const std::string& from, const std::string& to, bool replace = true);

// ---- files that take their name last ---------------------------------------
//
// A file made without a name (O_TMPFILE) is invisible until linkUnnamedFile
// names it and vanishes with its descriptor otherwise, so a reader of the
// folder never sees it half written and a killed process leaves nothing
// behind. It costs the file system less than a temporary name and a rename.

// Opens a new file without a name in the folder dirFd, for writing, with the
// permission bits mode less the umask (the descriptor may still write).
// Returns -1 on failure; *unsupported is set when the system or the folder's
// file system cannot make such a file or name it afterwards: the caller
// should use createTempFile and renameInFolder instead.
int createUnnamedFile(int dirFd, unsigned mode, bool* unsupported);

// The process's umask, read without changing it (umask() would set it, and
// so race with other threads); -1 when the system does not tell.
int currentUmask();

// Gives the unnamed file fd the name name in the folder dirFd. Never replaces
// anything: kExists when something is at name.
NameResult linkUnnamedFile(int fd, int dirFd, const std::string& name);

// Gives the unnamed file fd a new name of its own choosing in the folder dirFd
// (as createTempFile does), for a caller that then renames it over an existing
// file. False on failure.
bool linkUnnamedFileAsTemp(int fd, int dirFd, std::string* name);

// Removes the file name from the folder dirFd.
void removeFromFolder(int dirFd, const std::string& name);

// Whether name has the form of the names createTempFile and
// linkUnnamedFileAsTemp choose: ".zel-", 12 lowercase hex digits, ".part".
inline bool isTempFileName(const std::string& name) {
  if (name.size() != 22 || name.compare(0, 5, ".zel-") != 0 || name.compare(17, 5, ".part") != 0) return false;
  for (std::size_t i = 5; i < 17; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes the temporary files (createTempFile's and linkUnnamedFileAsTemp's
// names) that a killed process left in the folder dirFd: regular files of
// that form whose status has not changed for minAgeSeconds, so that a run
// under way elsewhere keeps its own. Returns how many were removed.
int removeStaleTempFiles(int dirFd, int minAgeSeconds);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_DIRS_H
