// Windows side of os/file.h: HANDLEs carried in the seam's descriptors (see
// winpath.h), share modes standing in for the whole-file locks, positioned
// I/O that keeps the file pointer, replacement by rename, FILETIME times.
//
// Locks. openForRead shares the file for reading only, so nobody can hold it
// for writing at the same time; createFile shares nothing, so it fails on a
// file someone has open for reading or writing and the file keeps its content.
// HeldFile, whose holder reads the file and then renames a new copy over it,
// is a named mutex of the session, named after the file's full path, held
// while the holder reads the file through a handle shared every way (a
// rename needs FILE_SHARE_DELETE of every open handle). A mutex rather than a
// lock on the file itself: replaceFile may have to close the holder's handle
// before its rename can succeed (see replaceFile), and the holder must stay
// the only writer all the same. A holder that ends without releasing the
// mutex hands it on (WAIT_ABANDONED), as a killed flock holder does.
#include "os/file.h"

#include <winternl.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

#include "os/winpath.h"

namespace zel {
namespace os {

using win::toFd;
using win::toHandle;

namespace {

constexpr char kTempMark[] = ".tmp";
constexpr std::size_t kTempSuffix = 6;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openPath(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::wstring w;
  if (!win::widePath(path, &w)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// What is at path now (following nothing), opened for its identity only.
HANDLE openIdentity(const std::string& path) {
  return openPath(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters for a temporary name: unlikely, not secret (the file is
// created only where nothing is).
std::string tempSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::uint64_t x = 0;
  if (x == 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    x = (static_cast<std::uint64_t>(now.QuadPart) << 16) ^ GetCurrentProcessId() ^
        (static_cast<std::uint64_t>(GetCurrentThreadId()) << 40);
    x |= 1;
  }
  std::string s;
  for (std::size_t i = 0; i < kTempSuffix; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    s.push_back(kChars[(x >> 33) % 36]);
  }
  return s;
}

bool isReparsePoint(const std::string& path) {
  std::wstring w;
  if (!win::widePath(path, &w)) return false;
  const DWORD attrs = GetFileAttributesW(w.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool removePath(const std::string& path) {
  std::wstring w;
  return win::widePath(path, &w) && DeleteFileW(w.c_str()) != 0;
}

// The access an open handle was granted (FileAccessInformation).
bool grantedAccess(HANDLE h, ACCESS_MASK* mask) {
  IO_STATUS_BLOCK io;
  const NTSTATUS st = NtQueryInformationFile(h, &io, mask, sizeof *mask, static_cast<FILE_INFORMATION_CLASS>(8));
  return st >= 0;
}

// The file pointer, read and put back around a positioned read or write:
// ReadFile and WriteFile at an OVERLAPPED offset move it on a synchronous
// handle. Positioned calls on one handle from several threads (workers
// reading ahead in an archive) take turns, or one could put back the
// position another had moved; a lock per handle value, from a small table.
std::mutex& pointerLock(HANDLE h) {
  static std::mutex locks[64];
  return locks[(reinterpret_cast<std::uintptr_t>(h) >> 2) % 64];
}

struct KeepPointer {
  explicit KeepPointer(HANDLE h) : h_(h), hold_(pointerLock(h)) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    kept_ = SetFilePointerEx(h_, zero, &pos_, FILE_CURRENT) != 0;
  }
  ~KeepPointer() {
    if (kept_) SetFilePointerEx(h_, pos_, nullptr, FILE_BEGIN);
  }
  HANDLE h_;
  std::lock_guard<std::mutex> hold_;
  LARGE_INTEGER pos_;
  bool kept_;
};

constexpr DWORD kChunk = 1u << 30;
// FileRenameInfoEx (Windows 10 1709), which the headers declare only for
// newer targets.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

}  // namespace

int fdFromHandle(void* handle) {
  const std::intptr_t v = reinterpret_cast<std::intptr_t>(handle);
  if (handle == nullptr || v < 0 || v > INT_MAX) return kInvalidFd;
  return static_cast<int>(v);
}

void* handleFromFd(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd < 0 ? -1 : fd)); }

int openForRead(const std::string& path) {
  // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: refused.
  return toFd(openPath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

int openUnlocked(const std::string& path) {
  return toFd(openPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

int createFile(const std::string& path, bool readOnly, CreateMode mode) {
  const DWORD attrs = readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  if (mode == CreateMode::kReplace && isReparsePoint(path)) {
    // A link in the file's place is replaced, never written through.
    if (!removePath(path)) return kInvalidFd;
  }
  // Nothing shared: a file another handle holds is refused and keeps its
  // content, since the cut to zero comes only once the file is ours.
  HANDLE h = openPath(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, attrs);
  if (h == INVALID_HANDLE_VALUE) return kInvalidFd;
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = 0;
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) {
    CloseHandle(h);
    return kInvalidFd;
  }
  if (readOnly && mode == CreateMode::kReplace) {
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
      basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
      basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
          basic.ChangeTime.QuadPart = 0;  // 0: leave as they are
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
  }
  return toFd(h);
}

void closeFile(int fd) {
  if (fd >= 0) CloseHandle(toHandle(fd));
}

// ---- HeldFile ------------------------------------------------------------------

namespace {

// What each held file keeps beyond the fields of its class: the mutex, the
// full path it names, and the thread that holds it.
struct Holding {
  HANDLE mutex = nullptr;
  std::wstring fullPath;
  DWORD thread = 0;
  int* fd = nullptr;
};

std::mutex holdingsLock;
std::map<const HeldFile*, Holding>& holdings() {
  static std::map<const HeldFile*, Holding> all;
  return all;
}

bool fullPathOf(const std::string& path, std::wstring* out) {
  std::wstring w;
  if (!win::widePath(path, &w)) return false;
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) return false;
  full.resize(got);
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  *out = full;
  return true;
}

// The session-wide mutex of a path (case folded, as the file system treats
// names): "Local\\zelutil-held-" and a 64-bit FNV-1a digest of the path.
HANDLE pathMutex(const std::wstring& fullPath) {
  std::wstring folded = fullPath;
  if (!folded.empty()) CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
  std::uint64_t h = 1469598103934665603ull;
  for (wchar_t c : folded) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\zelutil-held-%016llx", static_cast<unsigned long long>(h));
  return CreateMutexW(nullptr, FALSE, name);
}

void release(const HeldFile* held) {
  Holding h;
  {
    std::lock_guard<std::mutex> guard(holdingsLock);
    const auto found = holdings().find(held);
    if (found == holdings().end()) return;
    h = found->second;
    holdings().erase(found);
  }
  ReleaseMutex(h.mutex);
  CloseHandle(h.mutex);
}

}  // namespace

HeldFile::~HeldFile() {
  closeFile(fd_);
  release(this);
}

HeldFile::Status HeldFile::hold(const std::string& path, bool create) {
  closeFile(fd_);
  fd_ = kInvalidFd;
  release(this);
  created_ = false;
  Holding h;
  if (!fullPathOf(path, &h.fullPath)) return kFailed;
  h.mutex = pathMutex(h.fullPath);
  if (h.mutex == nullptr) return kFailed;
  const DWORD waited = WaitForSingleObject(h.mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(h.mutex);
    return kFailed;
  }
  h.thread = GetCurrentThreadId();
  h.fd = &fd_;
  {
    std::lock_guard<std::mutex> guard(holdingsLock);
    holdings()[this] = h;
  }
  HANDLE f = openPath(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (f == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && create) {
    f = openPath(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    created_ = f != INVALID_HANDLE_VALUE;
  }
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    release(this);
    return (!create && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) ? kMissing : kFailed;
  }
  fd_ = toFd(f);
  BY_HANDLE_FILE_INFORMATION info;
  mode_ = (GetFileInformationByHandle(f, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) ? 0444 : 0644;
  return kHeld;
}

void HeldFile::discardCreated(const std::string& path) {
  LARGE_INTEGER size;
  if (!created_ || fd_ < 0 || !GetFileSizeEx(toHandle(fd_), &size) || size.QuadPart != 0) return;
  const HANDLE now = openIdentity(path);
  const bool same = now != INVALID_HANDLE_VALUE && sameFile(toHandle(fd_), now);
  if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
  if (same) removePath(path);
}

// ---- replacement ------------------------------------------------------------

namespace {

// Renames the open file h over target in one step. POSIX semantics (Windows
// 10 1709 on) replace a file that others hold open with FILE_SHARE_DELETE, as
// a rename does on POSIX; the classic rename, tried next, refuses that.
bool renameOver(HANDLE h, const std::wstring& target) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::string buffer(bytes, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
  if (SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(bytes))) return true;
  info->Flags = 0;  // Flags and ReplaceIfExists share their storage
  info->ReplaceIfExists = TRUE;
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
}

}  // namespace

bool replaceFile(const std::string& path, const void* data, std::size_t n, unsigned mode) {
  std::wstring target;
  if (!win::widePath(path, &target)) return false;
  // A rename by handle wants a full path.
  if (target.compare(0, 4, L"\\\\?\\") != 0) {
    wchar_t full[MAX_PATH + 1];
    const DWORD len = GetFullPathNameW(target.c_str(), MAX_PATH + 1, full, nullptr);
    if (len == 0 || len > MAX_PATH) return false;
    target.assign(full, len);
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string temp;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = path + kTempMark + tempSuffix();
    // Shared for reading: once renamed, it is the file readers open, and
    // this handle is still open then.
    h = openPath(temp, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                 FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = writeFile(toFd(h), data, n) == n && FlushFileBuffers(h) != 0;
  if (ok && !renameOver(h, target)) {
    // Without POSIX semantics (before Windows 10 1709, and under wine) a
    // file that any handle holds open is not replaced. The calling thread's
    // own HeldFile handle is closed first (its mutex still keeps other
    // writers out); a reader's handle is waited out, briefly.
    std::wstring full;
    if (fullPathOf(path, &full)) {
      std::lock_guard<std::mutex> guard(holdingsLock);
      for (auto& entry : holdings()) {
        Holding& held = entry.second;
        if (held.thread == GetCurrentThreadId() && _wcsicmp(held.fullPath.c_str(), full.c_str()) == 0 &&
            *held.fd >= 0) {
          closeFile(*held.fd);
          *held.fd = kInvalidFd;
        }
      }
    }
    ok = false;
    for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
      ok = renameOver(h, target);
      const DWORD e = GetLastError();
      if (!ok && e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) break;
      if (!ok) Sleep(5);
    }
  }
  if (ok && (mode & 0200) == 0) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  CloseHandle(h);
  if (!ok) removePath(temp);
  return ok;
}

int removeStaleReplacements(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string prefix = baseOf(path) + kTempMark;
  std::wstring pattern;
  if (!win::widePath(folder + "/" + prefix + "*", &pattern)) return 0;
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    const std::string name = win::toUtf8(found.cFileName, wcslen(found.cFileName));
    if (name.size() != prefix.size() + kTempSuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only plain files: a folder or a link of that name is nobody's copy.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (removePath(folder + "/" + name)) ++removed;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return removed;
}

// ---- reading and writing -------------------------------------------------------

long long readFile(int fd, void* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = n > kChunk ? kChunk : static_cast<DWORD>(n);
  if (!ReadFile(toHandle(fd), buf, want, &got, nullptr)) {
    const DWORD e = GetLastError();
    // The writer of a pipe closed it: the end of the data.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
  return static_cast<long long>(got);
}

bool readToEnd(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const long long n = readFile(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

std::size_t writeFile(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    DWORD put = 0;
    const std::size_t left = n - done;
    if (!WriteFile(toHandle(fd), p + done, left > kChunk ? kChunk : static_cast<DWORD>(left), &put, nullptr) ||
        put == 0) {
      break;
    }
    done += put;
  }
  return done;
}

long long readFileAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  const HANDLE h = toHandle(fd);
  KeepPointer keep(h);
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at = {};
    const std::uint64_t where = pos + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const std::size_t left = n - done;
    DWORD got = 0;
    if (!ReadFile(h, p + done, left > kChunk ? kChunk : static_cast<DWORD>(left), &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long long>(done);
}

std::size_t writeFileAt(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  const HANDLE h = toHandle(fd);
  KeepPointer keep(h);
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at = {};
    const std::uint64_t where = pos + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const std::size_t left = n - done;
    DWORD put = 0;
    if (!WriteFile(h, p + done, left > kChunk ? kChunk : static_cast<DWORD>(left), &put, &at) || put == 0) break;
    done += put;
  }
  return done;
}

bool syncFile(int fd) { return FlushFileBuffers(toHandle(fd)) != 0; }

std::int64_t seekFile(int fd, std::int64_t offset, SeekFrom from) {
  if (!isSeekable(fd)) return -1;
  const DWORD how = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER move, now;
  move.QuadPart = offset;
  if (!SetFilePointerEx(toHandle(fd), move, &now, how)) return -1;
  return now.QuadPart;
}

std::int64_t tellFile(int fd) { return seekFile(fd, 0, SeekFrom::Current); }

bool isSeekable(int fd) { return fd >= 0 && GetFileType(toHandle(fd)) == FILE_TYPE_DISK; }

bool canWriteInPlace(int fd) {
  if (!isSeekable(fd)) return false;
  // A handle opened with FILE_APPEND_DATA and without FILE_WRITE_DATA writes
  // at the end whatever the position.
  ACCESS_MASK mask = 0;
  if (!grantedAccess(toHandle(fd), &mask)) return true;
  return (mask & FILE_WRITE_DATA) != 0 || (mask & FILE_APPEND_DATA) == 0;
}

std::int64_t fileSize(int fd) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(toHandle(fd), &size)) return -1;
  return size.QuadPart;
}

// ---- attributes and times ------------------------------------------------------

bool getFileInfo(int fd, const std::string& name, FileInfo& info) {
  (void)name;  // Windows keeps hidden as an attribute of the file itself
  BY_HANDLE_FILE_INFORMATION bh;
  if (!GetFileInformationByHandle(toHandle(fd), &bh)) {
    // Wine refuses that call for a standard handle over a file the shell
    // opened (ERROR_INVALID_HANDLE) but answers the two narrower queries.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(toHandle(fd), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(toHandle(fd), FileStandardInfo, &standard, sizeof standard)) {
      return false;
    }
    bh = BY_HANDLE_FILE_INFORMATION();
    bh.dwFileAttributes = basic.FileAttributes;
    bh.ftCreationTime = win::fileTimeOf(basic.CreationTime.QuadPart);
    bh.ftLastAccessTime = win::fileTimeOf(basic.LastAccessTime.QuadPart);
    bh.ftLastWriteTime = win::fileTimeOf(basic.LastWriteTime.QuadPart);
    bh.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) >> 32);
    bh.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart & 0xFFFFFFFF);
  }
  info = FileInfo();
  info.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  info.directory = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                 (bh.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.attributes = bh.dwFileAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  if (info.attributes == 0) info.attributes = kAttrNormal;
  const bool readOnly = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The mode a POSIX system would show for it: Windows keeps no execute bit.
  info.unixMode = info.directory ? 040755u : (0100000u | (readOnly ? 0444u : 0644u));
  info.ownerExecute = info.directory;
  info.creationTime = win::wallTimeOf(bh.ftCreationTime);
  info.accessTime = win::wallTimeOf(bh.ftLastAccessTime);
  info.writeTime = win::wallTimeOf(bh.ftLastWriteTime);
  return true;
}

// Windows keeps symbolic links as reparse points, and making or reading one
// as a link is left out here: making one needs a privilege (or developer
// mode), and wine neither makes them nor shows the host's links as links, so
// no such path could be tried. A caller storing a link gets a failure.
bool readLink(const std::string& path, std::string* target, FileInfo* info) {
  (void)path;
  (void)target;
  (void)info;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool setFileTimes(int fd, const WallTime& access, const WallTime& write) {
  const FILETIME a = win::fileTimeOf(access);
  const FILETIME w = win::fileTimeOf(write);
  return SetFileTime(toHandle(fd), nullptr, &a, &w) != 0;
}

bool setFileMode(int fd, unsigned mode) {
  // Windows keeps one permission bit: read-only, from the owner's write bit.
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(toHandle(fd), FileBasicInfo, &basic, sizeof basic)) return false;
  const DWORD wanted = (mode & 0200) ? (basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
                                     : (basic.FileAttributes | FILE_ATTRIBUTE_READONLY);
  if (wanted == basic.FileAttributes) return true;
  basic.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
      basic.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(toHandle(fd), FileBasicInfo, &basic, sizeof basic) != 0;
}

// ---- memory ----------------------------------------------------------------------

void* mapShared(std::size_t n) {
  if (n == 0) return nullptr;
  return VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void unmapShared(void* p, std::size_t n) {
  if (p != nullptr && n > 0) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace os
}  // namespace zel
