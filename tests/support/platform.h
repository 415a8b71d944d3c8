// What the tests need from the platform, in one place for Linux and Windows:
// temporary folders, whether peer programs can be run, zone tests (one process
// per zone where the zone is read only at process start), and the system's
// error codes for the outcomes the tests name.
#ifndef ZEL_TESTS_SUPPORT_PLATFORM_H
#define ZEL_TESTS_SUPPORT_PLATFORM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <time.h>
#include <unistd.h>
#endif

namespace zeltest {

// ---- temporary folders --------------------------------------------------------

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end of the test. Paths are UTF-8 with '/'.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zel-test") {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "-%012llx", static_cast<unsigned long long>(gen() & 0xFFFFFFFFFFFFull));
      const std::filesystem::path p = base / (prefix + name);
      if (std::filesystem::create_directory(p, ec) && !ec) {
        path_ = p.generic_u8string();
        return;
      }
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(std::filesystem::u8path(path_), ec);
  }
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// ---- peers ----------------------------------------------------------------------

// Peer programs (python3, unzip, 7z, the sqlite3 shell) are Linux programs; a
// Windows build runs under wine and cannot start them.
#ifdef _WIN32
constexpr bool kCanRunPeers = false;
#else
constexpr bool kCanRunPeers = true;
#endif
#define ZEL_SKIP_WITHOUT_PEERS()                                                                     \
  do {                                                                                               \
    if (!zeltest::kCanRunPeers) GTEST_SKIP() << "peer programs are Linux programs: not run on Windows"; \
  } while (0)

// Tests of what only a POSIX system has (permission bits, symbolic links,
// FIFOs, signals, resource limits) say so on Windows and stop there.
#ifdef _WIN32
#define ZEL_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "a POSIX matter, not on Windows: " << why
#else
#define ZEL_SKIP_ON_WINDOWS(why) \
  do {                           \
  } while (0)
#endif

// ---- error codes ----------------------------------------------------------------

#ifdef _WIN32
constexpr int kErrNotOwner = ERROR_NOT_OWNER;  // a lock released by a thread that does not hold it
constexpr int kErrDenied = ERROR_ACCESS_DENIED;  // an operation refused, and (part of) the system's text for it
constexpr const char* kErrDeniedText = "denied";
#else
constexpr int kErrNotOwner = EPERM;
constexpr int kErrDenied = EPERM;
constexpr const char* kErrDeniedText = "Operation not permitted";
#endif

// ---- zones -------------------------------------------------------------------------

// The zone a test runs in. On Linux TZ is set for the scope and put back
// after. Windows reads its zone once, at process start (wine from the TZ of
// the Unix environment it starts in; a TZ set inside the process, or passed
// to a child it creates, changes nothing), so there enter() is true only when
// the process was started in that zone: tests/CMakeLists.txt runs the zone
// tests once per zone (the tests named in ZEL_ZONE_TESTS there), and the
// ordinary run checks nothing zone-specific.
class Zone {
 public:
  explicit Zone(const char* tz) : tz_(tz) {}
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;
  ~Zone() {
#ifndef _WIN32
    if (!entered_) return;
    if (hadOld_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
#endif
  }

  // True when the checks for this zone are to run in this process.
  bool enter() {
#ifdef _WIN32
    const char* tz = std::getenv("TZ");
    return tz != nullptr && tz_ == tz;
#else
    const char* old = ::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("TZ", tz_.c_str(), 1);
    ::tzset();
    entered_ = true;
    return true;
#endif
  }

 private:
  std::string tz_;
  bool entered_ = false;
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace zeltest

#endif  // ZEL_TESTS_SUPPORT_PLATFORM_H
