// Windows side of os/target.h. A device (NUL, CON) or a pipe is written
// through; a link (a reparse point) is followed to its final path; a
// replacement is renamed over its target with MoveFileExW. Permission bits
// mean only the read-only attribute here, and owners are left to the system.
#include "os/target.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "os/winpath.h"

namespace zel {
namespace os {

namespace {

// Share modes that let other openers read, write, delete or rename the node while a handle from
// this file is open, so examining a target does not lock it out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Turns the thread's last Windows error into the nearest errno value for the seam's callers; any
// code not listed becomes EIO.
void setErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_INVALID_NAME: errno = EINVAL; break;
    case ERROR_CANT_RESOLVE_FILENAME: errno = ELOOP; break;
    default: errno = EIO; break;
  }
}

// Keeps the trailing separator, so a name can be appended directly, and gives an empty string for
// a bare name: "C:\out\a.txt" gives "C:\out\".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\\\");
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters from a 36-character alphabet, stepped from the performance counter and process
// id. The top six bits (0..63) are taken modulo 36: a value of 40 gives index 4, 'e'.
std::string randomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  unsigned long long x = static_cast<unsigned long long>(now.QuadPart) ^
                         (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
  std::string s;
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    s += kAlphabet[(x >> 58) % (sizeof kAlphabet - 1)];
  }
  return s;
}

}  // namespace

bool examineOutputTarget(const std::string& path, OutputTarget* target) {
  std::wstring w;
  if (!win::widePath(path, &w)) {
    errno = EINVAL;
    return false;
  }
  *target = OutputTarget();
  target->path = path;
  // No access rights are asked for, so any existing node opens, and backup semantics let a folder
  // open too. Without the open-reparse-point flag, a link is followed to the node it leads to.
  const HANDLE h = CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Only a missing file counts as kNew. A missing folder on the way (ERROR_PATH_NOT_FOUND) falls
    // through to a failure with ENOENT.
    if (e == ERROR_FILE_NOT_FOUND) return true;  // kNew
    SetLastError(e);
    setErrno();
    return false;
  }
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    target->kind = TargetKind::kThrough;
  } else if (!GetFileInformationByHandle(h, &info)) {
    setErrno();
    CloseHandle(h);
    return false;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    target->kind = TargetKind::kFolder;
  } else {
    target->kind = TargetKind::kRegular;
    // The read-only attribute is the only permission Windows gives here. It maps to 0444, and
    // commitReplacement checks it for write bits.
    target->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A link: the file it leads to is the one replaced.
      wchar_t final[32768];
      const DWORD n = GetFinalPathNameByHandleW(h, final, 32768, FILE_NAME_NORMALIZED);
      // The length returned excludes the terminator. A result of the buffer size or more is a
      // required size rather than a path, so target->path then stays as given.
      if (n > 0 && n < 32768) target->path = win::toUtf8(final, n);
    }
  }
  CloseHandle(h);
  return true;
}

int openThrough(const std::string& path) {
  std::wstring w;
  if (!win::widePath(path, &w)) {
    errno = EINVAL;
    return -1;
  }
  // Opens only what exists, with no creation or truncation, as for a device or pipe. toFd turns a
  // failed handle into -1.
  const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
  if (h == INVALID_HANDLE_VALUE) setErrno();
  return win::toFd(h);
}

int createReplacement(const OutputTarget& target, std::string* temp) {
  std::string base = baseOf(target.path);
  // Caps the base at 240 characters, leaving room for the dot, ".zel-" and the six-character
  // suffix.
  if (base.size() > 240) base.resize(240);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For "C:\out\a.txt" the name is "C:\out\.a.txt.zel-" followed by six random characters.
    const std::string name = folderOf(target.path) + "." + base + ".zel-" + randomSuffix();
    std::wstring w;
    if (!win::widePath(name, &w)) {
      errno = EINVAL;
      return -1;
    }
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A name clash draws a new suffix, up to 100 tries; any other failure ends the call.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      setErrno();
      return -1;
    }
    *temp = name;
    return win::toFd(h);
  }
  errno = EEXIST;
  return -1;
}

bool commitReplacement(const std::string& temp, const OutputTarget& target) {
  std::wstring from, to;
  if (!win::widePath(temp, &from) || !win::widePath(target.path, &to)) {
    errno = EINVAL;
    return false;
  }
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The temporary file was created with normal attributes, so a target that had no write bits is
    // made read-only again once the new file is in its place.
    if (target.kind == TargetKind::kRegular && (target.mode & 0222) == 0) {
      SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    return true;
  }
  setErrno();
  // errno is saved before the temporary file is deleted and restored afterwards, so the caller
  // sees the rename's failure.
  const int e = errno;
  DeleteFileW(from.c_str());
  errno = e;
  return false;
}

void removeReplacement(const std::string& temp) {
  std::wstring w;
  if (!temp.empty() && win::widePath(temp, &w)) DeleteFileW(w.c_str());
}

std::FILE* streamOver(int fd) {
  // The handle is handed to a C runtime descriptor in binary mode, with no newline translation.
  // The stream then owns it, and fclose closes it.
  const int crt = _open_osfhandle(reinterpret_cast<intptr_t>(win::toHandle(fd)), _O_BINARY);
  return crt < 0 ? nullptr : _fdopen(crt, "wb");
}

}  // namespace os
}  // namespace zel
