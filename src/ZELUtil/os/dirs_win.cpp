// Windows side of os/dirs.h. Folders held open are directory handles; names
// inside them are opened relative to the handle (NtCreateFile with a root
// directory), with FILE_OPEN_REPARSE_POINT wherever the contract says a link
// is not followed, and renamed relative to it (FILE_RENAME_INFORMATION with
// a root directory). Windows has no file without a name: createUnnamedFile
// says so and callers use createTempFile and renameInFolder.
#include "os/dirs.h"

#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "os/winpath.h"

namespace zel {
namespace os {

using win::toFd;
using win::toHandle;

namespace {

// The NT calls and values the Win32 headers leave out.
constexpr ULONG kFileOpen = 0x1;
constexpr ULONG kFileCreate = 0x2;
constexpr ULONG kFileOpenIf = 0x3;
constexpr ULONG kDirectoryFile = 0x1;
constexpr ULONG kSynchronousIo = 0x20;
constexpr ULONG kNonDirectoryFile = 0x40;
constexpr ULONG kDeleteOnClose = 0x1000;
constexpr ULONG kOpenReparsePoint = 0x200000;
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr int kFileRenameInformation = 10;
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

struct RenameInformation {
  union {
    BOOLEAN ReplaceIfExists;
    ULONG Flags;
  };
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

// One component of a path, as the system's wide name. A ':' would name a
// stream of another file ("a:b" is stream b of file a), so it is refused with
// the separators.
bool componentName(const std::string& name, std::wstring* w) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos && win::toWide(name, w);
}

// Opens name (one component, UTF-8) relative to the folder handle root.
HANDLE openRelative(HANDLE root, const std::string& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, ULONG attributes, NTSTATUS* status) {
  std::wstring w;
  if (!componentName(name, &w) ||
      w.size() * sizeof(wchar_t) > 0xFFF0) {
    *status = static_cast<NTSTATUS>(0xC0000033);  // STATUS_OBJECT_NAME_INVALID
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING us;
  us.Buffer = &w[0];
  us.Length = static_cast<USHORT>(w.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = INVALID_HANDLE_VALUE;
  *status = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, attributes, share, disposition,
                         options | kSynchronousIo, nullptr, 0);
  if (*status < 0) {
    SetLastError(RtlNtStatusToDosError(*status));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

bool isDirectoryHandle(HANDLE h, bool* reparse) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (reparse != nullptr) *reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Names of temporary files: ".zel-" and 12 hex digits, ".part"; unlikely, not
// secret (they are only ever created where nothing is).
std::string nextTempName() {
  static const char kHex[] = "0123456789abcdef";
  thread_local std::uint64_t x = 0;
  if (x == 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    x = (static_cast<std::uint64_t>(now.QuadPart) << 20) ^ GetCurrentProcessId() ^
        (static_cast<std::uint64_t>(GetCurrentThreadId()) << 42);
    x |= 1;
  }
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  std::string n = ".zel-";
  for (int i = 0; i < 12; ++i) n.push_back(kHex[(x >> (16 + 4 * i)) & 0xF]);
  n += ".part";
  return n;
}

bool renameRelative(HANDLE file, HANDLE root, const std::wstring& to, bool replace, NTSTATUS* status) {
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + to.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->RootDirectory = root;
  info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  if (replace) {
    // POSIX semantics replace a file others hold open (Windows 10 1709 on).
    info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    *status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                   static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformationEx));
    if (*status >= 0) return true;
  }
  info->Flags = 0;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  *status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                 static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  return *status >= 0;
}

}  // namespace

std::string currentDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::vector<wchar_t> buf(n + 1);
  const DWORD got = GetCurrentDirectoryW(n + 1, buf.data());
  if (got == 0 || got > n) return std::string();
  std::string dir = win::toUtf8(buf.data(), got);
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

bool pathExists(const std::string& path) {
  std::wstring w;
  return win::widePath(path, &w) && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeDirectory(const std::string& path) {
  std::wstring w;
  return win::widePath(path, &w) && CreateDirectoryW(w.c_str(), nullptr) != 0;
}

int openFolder(const std::string& path, bool create) {
  std::wstring w;
  if (!win::widePath(path.empty() ? std::string(".") : path, &w)) return -1;
  HANDLE h = CreateFileW(w.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE && create &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) &&
      CreateDirectoryW(w.c_str(), nullptr)) {
    h = CreateFileW(w.c_str(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (!isDirectoryHandle(h, nullptr)) {
    CloseHandle(h);
    SetLastError(ERROR_DIRECTORY);
    return -1;
  }
  return toFd(h);
}

int openDriveRoot(const std::string& drive) { return openFolder(drive + "/", false); }

int duplicateFolder(int dirFd) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), toHandle(dirFd), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  return toFd(copy);
}

int openSubfolder(int dirFd, const std::string& name, bool create, bool followLinks, bool* created) {
  NTSTATUS status = 0;
  const ULONG options = kDirectoryFile | (followLinks ? 0 : kOpenReparsePoint);
  HANDLE h = openRelative(toHandle(dirFd), name, kFolderAccess, kShareAll, kFileOpen, options,
                          FILE_ATTRIBUTE_NORMAL, &status);
  if (h == INVALID_HANDLE_VALUE && create && status == kNameNotFound) {
    // Made here, unless another made it first: then it is opened.
    h = openRelative(toHandle(dirFd), name, kFolderAccess, kShareAll, kFileCreate, options, FILE_ATTRIBUTE_NORMAL,
                     &status);
    if (h != INVALID_HANDLE_VALUE && created != nullptr) *created = true;
    if (h == INVALID_HANDLE_VALUE && status == kNameCollision) {
      h = openRelative(toHandle(dirFd), name, kFolderAccess, kShareAll, kFileOpen, options, FILE_ATTRIBUTE_NORMAL,
                       &status);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return -1;
  bool reparse = false;
  // A link (symbolic link or junction) in the folder's place is refused.
  if (!isDirectoryHandle(h, &reparse) || (!followLinks && reparse)) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return -1;
  }
  return toFd(h);
}

int createTempFile(int dirFd, unsigned mode, std::string* name) {
  const ULONG attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string n = nextTempName();
    NTSTATUS status = 0;
    // Shared for renaming: the caller names it by renameInFolder while this
    // handle is still open.
    const HANDLE h = openRelative(toHandle(dirFd), n, GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, kFileCreate,
                                  kNonDirectoryFile | kOpenReparsePoint, attributes, &status);
    if (h != INVALID_HANDLE_VALUE) {
      *name = std::move(n);
      return toFd(h);
    }
    if (status != kNameCollision) return -1;
  }
  return -1;
}

// Symbolic links are not made on Windows (see readLink in file_win.cpp): the
// caller restoring one gets a failure and nothing is made.
bool createTempLink(int dirFd, const std::string& target, std::string* name) {
  (void)dirFd;
  (void)target;
  (void)name;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

NameResult renameInFolder(int dirFd, const std::string& from, const std::string& to, bool replace) {
  std::wstring target;
  if (!componentName(to, &target)) return NameResult::kFailed;
  NTSTATUS status = 0;
  const HANDLE h = openRelative(toHandle(dirFd), from, DELETE, kShareAll, kFileOpen, kOpenReparsePoint,
                                FILE_ATTRIBUTE_NORMAL, &status);
  if (h == INVALID_HANDLE_VALUE) return NameResult::kFailed;
  if (replace) {
    // A folder is never replaced by a file.
    NTSTATUS st = 0;
    const HANDLE there = openRelative(toHandle(dirFd), to, FILE_READ_ATTRIBUTES, kShareAll, kFileOpen,
                                      kOpenReparsePoint, FILE_ATTRIBUTE_NORMAL, &st);
    if (there != INVALID_HANDLE_VALUE) {
      bool reparse = false;
      const bool folder = isDirectoryHandle(there, &reparse) && !reparse;
      CloseHandle(there);
      if (folder) {
        CloseHandle(h);
        return NameResult::kFailed;
      }
    }
  }
  const bool ok = renameRelative(h, toHandle(dirFd), target, replace, &status);
  CloseHandle(h);
  if (ok) return NameResult::kNamed;
  return status == kNameCollision ? NameResult::kExists : NameResult::kFailed;
}

int createUnnamedFile(int dirFd, unsigned mode, bool* unsupported) {
  (void)dirFd;
  (void)mode;
  *unsupported = true;
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

int currentUmask() { return -1; }  // Windows has no umask

NameResult linkUnnamedFile(int fd, int dirFd, const std::string& name) {
  (void)fd;
  (void)dirFd;
  (void)name;
  SetLastError(ERROR_NOT_SUPPORTED);
  return NameResult::kFailed;
}

bool linkUnnamedFileAsTemp(int fd, int dirFd, std::string* name) {
  (void)fd;
  (void)dirFd;
  (void)name;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

void removeFromFolder(int dirFd, const std::string& name) {
  NTSTATUS status = 0;
  const HANDLE h = openRelative(toHandle(dirFd), name, DELETE, kShareAll, kFileOpen,
                                kNonDirectoryFile | kOpenReparsePoint | kDeleteOnClose, FILE_ATTRIBUTE_NORMAL,
                                &status);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

int removeStaleTempFiles(int dirFd, int minAgeSeconds) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::int64_t oldest = win::fileTimeValue(now) - static_cast<std::int64_t>(minAgeSeconds) * 10000000;
  std::vector<unsigned char> buf(64 * 1024);
  std::vector<std::string> stale;
  FILE_INFO_BY_HANDLE_CLASS what = FileFullDirectoryRestartInfo;
  // The restart class lists from the folder's first entry, whoever listed
  // the handle before.
  while (GetFileInformationByHandleEx(toHandle(dirFd), what, buf.data(), static_cast<DWORD>(buf.size()))) {
    what = FileFullDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buf.data() + at);
      const std::string name = win::toUtf8(e->FileName, e->FileNameLength / sizeof(wchar_t));
      // A file whose status changed lately may belong to a run under way.
      if (isTempFileName(name) && (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          e->ChangeTime.QuadPart < oldest) {
        stale.push_back(name);
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  for (const std::string& name : stale) removeFromFolder(dirFd, name);
  return static_cast<int>(stale.size());
}

}  // namespace os
}  // namespace zel
