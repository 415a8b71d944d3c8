// Handles as the public API takes them, for tests that pass open files and
// pipes: (void*)(intptr_t)fd on Linux, a HANDLE on Windows, (void*)-1 for
// none. Pipes are fed or drained by a thread of their own, so a test can give
// the library an unseekable input or output on either system.
#ifndef ZEL_TESTS_SUPPORT_HANDLES_H
#define ZEL_TESTS_SUPPORT_HANDLES_H

#include <cstdint>
#include <string>
#include <thread>

#include "support/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zeltest {

inline void* const kNoHandle = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

enum class Access {
  kRead,       // an existing file, for reading
  kWrite,      // an existing file, for writing at the position
  kReadWrite,  // an existing file, both
  kAppend,     // an existing file, every write at its end
  kCreate,     // created or cut to zero, for reading and writing
};

#ifdef _WIN32
inline std::wstring wideOf(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}
#endif

// Opens path (UTF-8) as asked; kNoHandle on failure.
inline void* openHandle(const std::string& path, Access how) {
#ifdef _WIN32
  DWORD access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_EXISTING;
  if (how == Access::kRead) access = GENERIC_READ;
  if (how == Access::kWrite) access = GENERIC_WRITE;
  if (how == Access::kAppend) access = FILE_APPEND_DATA | SYNCHRONIZE;
  if (how == Access::kCreate) disposition = CREATE_ALWAYS;
  const HANDLE h = CreateFileW(wideOf(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h;
#else
  int flags = O_RDWR;
  if (how == Access::kRead) flags = O_RDONLY;
  if (how == Access::kWrite) flags = O_WRONLY;
  if (how == Access::kAppend) flags = O_WRONLY | O_APPEND;
  if (how == Access::kCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(::open(path.c_str(), flags | O_CLOEXEC, 0644)));
#endif
}

inline void closeHandle(void* h) {
  if (h == kNoHandle) return;
#ifdef _WIN32
  CloseHandle(h);
#else
  ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(h)));
#endif
}

// Moves the position to pos, counted from the end when fromEnd.
inline bool seekHandle(void* h, std::int64_t pos, bool fromEnd = false) {
#ifdef _WIN32
  LARGE_INTEGER to;
  to.QuadPart = pos;
  return SetFilePointerEx(h, to, nullptr, fromEnd ? FILE_END : FILE_BEGIN) != 0;
#else
  return ::lseek(static_cast<int>(reinterpret_cast<std::intptr_t>(h)), pos, fromEnd ? SEEK_END : SEEK_SET) >= 0;
#endif
}

// Makes the file size bytes long (a longer file grows with zeros), leaving
// the position alone.
inline bool resizeHandle(void* h, std::int64_t size) {
#ifdef _WIN32
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0;
#else
  return ::ftruncate(static_cast<int>(reinterpret_cast<std::intptr_t>(h)), size) == 0;
#endif
}

// Sets the access and modification times of the file at path (UTF-8) to
// whole Unix seconds.
inline bool setFileTimes(const std::string& path, std::int64_t access, std::int64_t modification) {
#ifdef _WIN32
  const HANDLE h = CreateFileW(wideOf(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  auto fileTime = [](std::int64_t seconds) {
    const std::uint64_t v = static_cast<std::uint64_t>(seconds * 10000000 + 116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
  };
  const FILETIME a = fileTime(access), m = fileTime(modification);
  const bool ok = SetFileTime(h, nullptr, &a, &m) != 0;
  CloseHandle(h);
  return ok;
#else
  const struct timespec times[2] = {{static_cast<time_t>(access), 0}, {static_cast<time_t>(modification), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

// The two ends of a new pipe; false when none could be made.
inline bool makePipe(void** readEnd, void** writeEnd) {
#ifdef _WIN32
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  *readEnd = r;
  *writeEnd = w;
#else
  int fds[2];
  if (::pipe(fds) != 0) return false;
  *readEnd = reinterpret_cast<void*>(static_cast<std::intptr_t>(fds[0]));
  *writeEnd = reinterpret_cast<void*>(static_cast<std::intptr_t>(fds[1]));
#endif
  return true;
}

inline long long readHandle(void* h, void* buf, std::size_t n) {
#ifdef _WIN32
  DWORD got = 0;
  if (!ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return got;
#else
  return ::read(static_cast<int>(reinterpret_cast<std::intptr_t>(h)), buf, n);
#endif
}

inline bool writeHandle(void* h, const char* p, std::size_t n) {
  while (n > 0) {
#ifdef _WIN32
    DWORD put = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &put, nullptr) || put == 0) return false;
    const std::size_t done = put;
#else
    const ssize_t put = ::write(static_cast<int>(reinterpret_cast<std::intptr_t>(h)), p, n);
    if (put <= 0) return false;
    const std::size_t done = static_cast<std::size_t>(put);
#endif
    p += done;
    n -= done;
  }
  return true;
}

// A pipe whose write end a thread fills with data and then closes; the read
// end is the library's unseekable input.
class PipeSource {
 public:
  explicit PipeSource(std::string data) : data_(std::move(data)) {
    void* w = kNoHandle;
    if (!makePipe(&read_, &w)) return;
    feeder_ = std::thread([this, w] {
#ifndef _WIN32
      // A reader that stops early closes its end: the write then fails
      // (EPIPE) instead of ending the process.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
#endif
      writeHandle(w, data_.data(), data_.size());
      closeHandle(w);
    });
  }
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;
  // Closes the read end first, so a feeder the reader left waiting ends.
  ~PipeSource() {
    closeHandle(read_);
    if (feeder_.joinable()) feeder_.join();
  }
  void* handle() const { return read_; }

 private:
  std::string data_;
  void* read_ = kNoHandle;
  std::thread feeder_;
};

// A pipe whose read end a thread drains; the write end is the library's
// unseekable output. finish() closes it and gives what came through.
class PipeSink {
 public:
  PipeSink() {
    void* r = kNoHandle;
    if (!makePipe(&r, &write_)) return;
    drainer_ = std::thread([this, r] {
      char buf[16384];
      for (long long n; (n = readHandle(r, buf, sizeof buf)) > 0;) data_.append(buf, static_cast<std::size_t>(n));
      closeHandle(r);
    });
  }
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;
  ~PipeSink() { finish(); }
  void* handle() const { return write_; }
  const std::string& finish() {
    closeHandle(write_);
    write_ = kNoHandle;
    if (drainer_.joinable()) drainer_.join();
    return data_;
  }

 private:
  void* write_ = kNoHandle;
  std::string data_;
  std::thread drainer_;
};

}  // namespace zeltest

#endif  // ZEL_TESTS_SUPPORT_HANDLES_H
