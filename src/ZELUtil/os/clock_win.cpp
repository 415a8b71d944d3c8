// Windows side of os/clock.h: the system clock as FILETIME, and the zone
// through SystemTimeToTzSpecificLocalTime / TzSpecificLocalTimeToSystemTime,
// which apply the offset in force at the date converted (FileTimeToLocalFileTime
// would apply today's offset to every date). The zone is the system's; the
// process sees a change of it at its next conversion.
#include "os/clock.h"

#include "os/winpath.h"

namespace zel {
namespace os {

namespace {

bool inRange(std::int64_t t) { return t >= kMinTime && t <= kMaxTime; }

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

// The calendar time read as if it were UTC, its fields normalised linearly
// (day 0 is the last of the month before), as mktime normalises them.
std::int64_t asIfUtc(const CalendarTime& c) {
  std::int64_t month0 = static_cast<std::int64_t>(c.month) - 1;
  std::int64_t year = c.year + (month0 >= 0 ? month0 / 12 : -((11 - month0) / 12));
  month0 -= (year - c.year) * 12;
  const std::int64_t days = daysFromCivil(year, month0 + 1, c.day);
  return days * 86400 + static_cast<std::int64_t>(c.hour) * 3600 + static_cast<std::int64_t>(c.minute) * 60 +
         c.second;
}

std::int64_t asIfUtc(const SYSTEMTIME& st) {
  CalendarTime c;
  c.year = st.wYear;
  c.month = st.wMonth;
  c.day = st.wDay;
  c.hour = st.wHour;
  c.minute = st.wMinute;
  c.second = st.wSecond;
  return asIfUtc(c);
}

// SYSTEMTIME holds years 1601..30827.
bool systemTimeOf(std::int64_t t, SYSTEMTIME* st) {
  if (t < -11644473600LL || t > 910692730085LL) return false;
  const FILETIME ft = win::fileTimeOf(t * 10000000 + win::kEpochDiff100ns);
  return FileTimeToSystemTime(&ft, st) != 0;
}

void fromSystemTime(const SYSTEMTIME& st, CalendarTime* out) {
  out->year = st.wYear;
  out->month = st.wMonth;
  out->day = st.wDay;
  out->hour = st.wHour;
  out->minute = st.wMinute;
  out->second = st.wSecond;
  out->weekday = st.wDayOfWeek;
}

// The local reading of moment t. False when the system cannot convert it.
bool localOf(std::int64_t t, SYSTEMTIME* local) {
  SYSTEMTIME utc;
  return systemTimeOf(t, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, local) != 0;
}

// The moment of a local calendar time, and the offset the zone gives it.
bool makeTime(const CalendarTime& local, std::int64_t* time, long* offset) {
  const std::int64_t u = asIfUtc(local);
  SYSTEMTIME st, utc;
  if (!systemTimeOf(u, &st) || TzSpecificLocalTimeToSystemTime(nullptr, &st, &utc) == 0) return false;
  const std::int64_t t = asIfUtc(utc);
  *time = t;
  *offset = static_cast<long>(u - t);
  return true;
}

}  // namespace

WallTime wallClock() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return win::wallTimeOf(ft);
}

std::int64_t currentTime() { return wallClock().seconds; }

int timeOfDayMillis() { return static_cast<int>(wallClock().nanoseconds / 1000000); }

std::uint32_t tickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

int zoneBaseBias() {
  TIME_ZONE_INFORMATION tzi;
  if (GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_INVALID) return 0;
  return static_cast<int>(tzi.Bias);
}

bool localToTime(const CalendarTime& local, std::int64_t* time) {
  std::int64_t t = 0;
  long offset = 0;
  if (!makeTime(local, &t, &offset) || !inRange(t)) return false;
  *time = t;
  return true;
}

bool timeToLocal(std::int64_t time, CalendarTime* local) {
  SYSTEMTIME st;
  if (!inRange(time) || !localOf(time, &st)) return false;
  fromSystemTime(st, local);
  return true;
}

bool timeToUtc(std::int64_t time, CalendarTime* utc) {
  SYSTEMTIME st;
  if (!inRange(time) || !systemTimeOf(time, &st)) return false;
  fromSystemTime(st, utc);
  return true;
}

bool zoneOffsetAt(std::int64_t time, long* offsetSeconds) {
  SYSTEMTIME st;
  if (!localOf(time, &st)) return false;
  *offsetSeconds = static_cast<long>(asIfUtc(st) - time);
  return true;
}

bool zoneOffsetOfLocal(const CalendarTime& local, long* offsetSeconds) {
  std::int64_t t = 0;
  return makeTime(local, &t, offsetSeconds);
}

}  // namespace os
}  // namespace zel
