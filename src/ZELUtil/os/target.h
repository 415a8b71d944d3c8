// Output targets: what a writer that replaces a named file does with the node
// it finds at that name. One rule for the library's writers and the zel tool:
//
//   nothing there      a new file, written beside and renamed into place;
//   a regular file     replaced whole the same way: a temporary file beside
//                      it takes its permission bits (and, for root, its
//                      owner) and is renamed over it once complete, so a
//                      reader or a failure sees the old file or the new one;
//   a symbolic link    followed to the end of its chain; the node there is
//                      treated by this rule (a dangling link's target is
//                      created), and the link itself stays as it was;
//   a device, FIFO     written through, opened as it is: no temporary file,
//   or socket          no rename (as iconv -o, cp and shells' ">" do);
//   a folder           an error: it is never replaced.
//
// Calls retry what a signal interrupted; nothing here throws or prints. The
// zel tool compiles this piece in beside the library's copy.
#ifndef ZELUTIL_OS_TARGET_H
#define ZELUTIL_OS_TARGET_H

#include <cstdio>
#include <string>

namespace zel {
namespace os {

enum class TargetKind {
  kNew,      // nothing at the path yet
  kRegular,  // a regular file, to be replaced
  kThrough,  // a device, FIFO or socket, to be written through
  kFolder,   // a folder: not a target
};

struct OutputTarget {
  TargetKind kind = TargetKind::kNew;
  std::string path;  // the node to write: the given path with its links followed
  unsigned mode = 0;  // permission bits of an existing regular file
  long long owner = -1, group = -1;  // its owner and group
};

// Looks at path, following symbolic links (a relative link from its own
// folder) up to 40 deep. False with errno set when it cannot be examined
// (ELOOP for a loop, EACCES, ENOTDIR, ...); a missing node is kNew.
bool examineOutputTarget(const std::string& path, OutputTarget* target);

// Opens a kThrough target for writing as it stands: no creation, no
// truncation, no controlling terminal. A FIFO blocks until it has a reader,
// as any writer's open does. -1 with errno on failure (a socket gives ENXIO).
int openThrough(const std::string& path);

// Creates the temporary file that will replace a kNew or kRegular target:
// ".<name>.zel-" and six random characters in the target's folder (the name
// cut short where the whole would pass the file system's limit), made
// exclusively, never through a link. An existing file's permission bits and,
// when running as root, its owner are given to it at once; a new file has
// the mode any new file gets (0666 less the umask). Returns the descriptor
// (open for writing) and the name in *temp; -1 with errno on failure.
int createReplacement(const OutputTarget& target, std::string* temp);

// Renames the finished temporary file over the target; the temporary file is
// removed when that fails. The caller has closed (or at least flushed) the
// descriptor, and syncs it first where a crash must find the new data.
// False with errno on failure.
bool commitReplacement(const std::string& temp, const OutputTarget& target);

// Removes a temporary file that will not be used.
void removeReplacement(const std::string& temp);

// A stdio stream for writing over a descriptor of this seam, which it then
// owns (fclose closes both); null on failure.
std::FILE* streamOver(int fd);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_TARGET_H
