// FILETIME arithmetic over the proleptic Gregorian calendar, DOS words, and
// the two zone conversions, which take the local offset from os/clock.h.
#include "common/time/filetime.h"

namespace zel {
namespace filetime {

namespace {

// One millisecond is 10,000 ticks of 100 ns. One day is 864,000,000,000 ticks.
constexpr std::uint64_t kTicksPerMs = 10000ULL;
constexpr std::uint64_t kTicksPerDay = 86400ULL * kFileTimeTicksPerSecond;
// Largest FILETIME the system breaks down (the count is a signed 64-bit value).
constexpr FileTime kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Days from 1970-01-01 to the given civil date (negative before).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end of a year; January and February
  // count as the previous year. Tracing 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe =
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Subtracting 399 before dividing makes the division floor for negative years, so yoe stays
  // within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Civil date of a day count from 1970-01-01.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Shifts the count to start at 0000-03-01 and floors the era as daysFromCivil does, then inverts
  // each step of that function.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12. In systemTimeToFileTime the month checks come before this call in the ||
  // chain, so kDays is never indexed out of range.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Day 0 of the FILETIME count, 1601-01-01, counted from 1970-01-01.
const std::int64_t kEpochDays1601 = daysFromCivil(1601, 1, 1);

}  // namespace

bool fileTimeToSystemTime(FileTime ft, SystemTime& st) {
  if (ft > kMaxFileTime) return false;
  // This counts days since 1601. Adding kEpochDays1601, which is negative, turns it into the day
  // count from 1970 that civilFromDays expects.
  const std::uint64_t days = ft / kTicksPerDay;
  std::uint64_t rest = ft % kTicksPerDay;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(static_cast<std::int64_t>(days) + kEpochDays1601, y, m, d);
  st.year = static_cast<std::uint16_t>(y);
  st.month = static_cast<std::uint16_t>(m);
  st.day = static_cast<std::uint16_t>(d);
  // 1601-01-01 was a Monday.
  st.dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
  // Peels off hours, minutes, seconds and milliseconds in turn. For example, rest 37,230,000,000
  // gives hour 1, minute 2, second 3 and 0 ms.
  st.hour = static_cast<std::uint16_t>(rest / (3600 * kFileTimeTicksPerSecond));
  rest %= 3600 * kFileTimeTicksPerSecond;
  st.minute = static_cast<std::uint16_t>(rest / (60 * kFileTimeTicksPerSecond));
  rest %= 60 * kFileTimeTicksPerSecond;
  st.second = static_cast<std::uint16_t>(rest / kFileTimeTicksPerSecond);
  rest %= kFileTimeTicksPerSecond;
  st.milliseconds = static_cast<std::uint16_t>(rest / kTicksPerMs);
  return true;
}

bool systemTimeToFileTime(const SystemTime& st, FileTime& ft) {
  if (st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12 || st.day < 1 ||
      st.day > daysInMonth(st.year, st.month) || st.hour > 23 || st.minute > 59 ||
      st.second > 59 || st.milliseconds > 999) {
    return false;
  }
  // The year check above ensures that days is never negative, so the unsigned cast holds.
  const std::int64_t days = daysFromCivil(st.year, st.month, st.day) - kEpochDays1601;
  ft = static_cast<std::uint64_t>(days) * kTicksPerDay +
       (st.hour * 3600ULL + st.minute * 60ULL + st.second) * kFileTimeTicksPerSecond +
       st.milliseconds * kTicksPerMs;
  return true;
}

std::int64_t fileTimeToUnix(FileTime ft) {
  return (static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochFileTime)) /
         static_cast<std::int64_t>(kFileTimeTicksPerSecond);
}

FileTime unixToFileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
  // minSeconds is -11,644,473,600, the Unix time of 1601-01-01; anything earlier clamps to 0, and
  // anything past kMaxFileTime clamps to it.
  const std::int64_t minSeconds = -static_cast<std::int64_t>(kUnixEpochFileTime / kFileTimeTicksPerSecond);
  if (seconds < minSeconds) return 0;
  const std::int64_t maxSeconds =
      static_cast<std::int64_t>((kMaxFileTime - kUnixEpochFileTime) / kFileTimeTicksPerSecond);
  if (seconds > maxSeconds) return kMaxFileTime;
  // Nanoseconds are truncated to 100-ns ticks, so 150 ns gives 1 tick.
  return static_cast<FileTime>(seconds - minSeconds) * kFileTimeTicksPerSecond + nanoseconds / 100;
}

std::uint16_t dosDate(const SystemTime& st) {
  // Only 7 year bits are kept, covering 1980..2107. For example, 2024-03-15 gives (44 << 9) | (3
  // << 5) | 15 = 22639.
  return static_cast<std::uint16_t>((((st.year - 1980) & 0x7F) << 9) | (st.month << 5) | st.day);
}

std::uint16_t dosTime(const SystemTime& st) {
  // Seconds are stored halved, so 59 becomes 29 and is read back as 58.
  return static_cast<std::uint16_t>((st.hour << 11) | (st.minute << 5) | (st.second / 2));
}

SystemTime dosToSystemTime(std::uint16_t date, std::uint16_t time) {
  // dayOfWeek and milliseconds keep their defaults of 0.
  SystemTime st;
  st.day = date & 0x1F;
  st.month = (date >> 5) & 0x0F;
  st.year = static_cast<std::uint16_t>((date >> 9) + 1980);
  st.second = static_cast<std::uint16_t>((time & 0x1F) * 2);
  st.minute = (time >> 5) & 0x3F;
  st.hour = time >> 11;
  return st;
}

FileTime fileTimeOf(const os::WallTime& moment) { return unixToFileTime(moment.seconds, moment.nanoseconds); }

os::WallTime wallTimeOf(FileTime ft) {
  const std::int64_t ticks = static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochFileTime);
  std::int64_t sec = ticks / static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  std::int64_t rem = ticks % static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  // Adjusts the truncated division to a floor so that nanoseconds stay in 0..999,999,900. For
  // example, kUnixEpochFileTime - 1 gives seconds -1 and nanoseconds 999,999,900.
  if (rem < 0) {
    rem += static_cast<std::int64_t>(kFileTimeTicksPerSecond);
    --sec;
  }
  os::WallTime moment;
  moment.seconds = sec;
  moment.nanoseconds = static_cast<std::uint32_t>(rem * 100);
  return moment;
}

FileTime currentFileTime() { return fileTimeOf(os::wallClock()); }

SystemTime currentLocalTime() {
  FileTime local = fileTimeToLocalFileTime(currentFileTime());
  SystemTime st;
  // The return value is ignored; if the breakdown fails, st keeps its defaults of 1601-01-01.
  fileTimeToSystemTime(local, st);
  return st;
}

FileTime fileTimeToLocalFileTime(FileTime utc) {
  long offset = 0;
  // If the offset lookup fails, the time is returned unchanged. The offset is counted in seconds
  // and added to UTC to get local time.
  if (!os::zoneOffsetAt(fileTimeToUnix(utc), &offset)) return utc;
  const std::int64_t shifted = static_cast<std::int64_t>(utc) +
                               static_cast<std::int64_t>(offset) * static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  // A shift to before 1601 clamps to 0.
  return shifted < 0 ? 0 : static_cast<FileTime>(shifted);
}

FileTime localFileTimeToFileTime(FileTime local) {
  SystemTime st;
  // Milliseconds and sub-second ticks are not passed to the zone lookup; only the whole-second
  // offset shifts the count, so they carry through unchanged.
  if (!fileTimeToSystemTime(local, st)) return local;
  os::CalendarTime cal;
  cal.year = st.year;
  cal.month = st.month;
  cal.day = st.day;
  cal.hour = st.hour;
  cal.minute = st.minute;
  cal.second = st.second;
  // The offset the system chose for this local reading is what counts, also
  // when the reading falls into a gap or an overlap of the zone's clock.
  long offset = 0;
  if (!os::zoneOffsetOfLocal(cal, &offset)) return local;
  const std::int64_t shifted = static_cast<std::int64_t>(local) -
                               static_cast<std::int64_t>(offset) * static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  return shifted < 0 ? 0 : static_cast<FileTime>(shifted);
}

}  // namespace filetime
}  // namespace zel
