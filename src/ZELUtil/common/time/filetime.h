// File times of the library: the FILETIME count (100-ns units since
// 1601-01-01), its broken-down form, DOS date and time words, and Unix seconds.
//
// A FILETIME carries no zone of its own: the ones taken from files are UTC,
// while "local FILETIMEs" (of the local clock, or decoded from DOS fields that
// hold local time) are the same count read on the local clock. The conversions
// here never touch a zone unless their names say "local"; those ask the
// clock-and-zone module of the system seam (os/clock.h) for the offset.
#ifndef ZELUTIL_COMMON_TIME_FILETIME_H
#define ZELUTIL_COMMON_TIME_FILETIME_H

#include <cstdint>

#include "os/clock.h"

namespace zel {
namespace filetime {

using FileTime = std::uint64_t;

// FILETIME of 1970-01-01 00:00:00.
constexpr FileTime kUnixEpochFileTime = 116444736000000000ULL;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000ULL;

// Broken-down time with the fields of the Windows SYSTEMTIME.
struct SystemTime {
  std::uint16_t year = 1601;
  std::uint16_t month = 1;      // 1..12
  std::uint16_t dayOfWeek = 0;  // 0 = Sunday
  std::uint16_t day = 1;        // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// Breaks a FILETIME down; fails (returns false) for counts beyond year 30827,
// as the system call does.
bool fileTimeToSystemTime(FileTime ft, SystemTime& st);

// Builds a FILETIME from broken-down fields (dayOfWeek ignored). Fails for a
// year outside 1601..30827 or a field out of its range (a day beyond the
// month's length included).
bool systemTimeToFileTime(const SystemTime& st, FileTime& ft);

// Unix seconds of a FILETIME, by signed 64-bit division (so a time before
// 1970 rounds towards zero).
std::int64_t fileTimeToUnix(FileTime ft);
// FILETIME of a Unix time in seconds plus nanoseconds; times before 1601 give 0.
FileTime unixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds = 0);
// The same for a moment of the system clock (file times included), and back:
// a count before 1970 gives negative seconds with the nanoseconds counted
// forward from them.
FileTime fileTimeOf(const os::WallTime& moment);
os::WallTime wallTimeOf(FileTime ft);

// DOS date: ((year - 1980) & 0x7F) << 9 | month << 5 | day.
// DOS time: hour << 11 | minute << 5 | second / 2.
std::uint16_t dosDate(const SystemTime& st);
std::uint16_t dosTime(const SystemTime& st);
// Broken-down time of a DOS date and time (seconds doubled, milliseconds 0).
// The fields are taken as they are; systemTimeToFileTime rejects impossible ones.
SystemTime dosToSystemTime(std::uint16_t date, std::uint16_t time);

// The current time: UTC, and the local clock's reading as a broken-down time.
FileTime currentFileTime();
SystemTime currentLocalTime();

// Local FILETIME <-> UTC FILETIME, with the zone's offset in force at that
// moment (summer time included).
FileTime localFileTimeToFileTime(FileTime local);
FileTime fileTimeToLocalFileTime(FileTime utc);

}  // namespace filetime
}  // namespace zel

#endif  // ZELUTIL_COMMON_TIME_FILETIME_H
