// Clocks over clock_gettime, and the zone over the C library's tzset, mktime,
// localtime_r and gmtime_r; see clock.h for the contract.
#include "os/clock.h"

#include <time.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zel {
namespace os {

namespace {

bool inRange(std::int64_t t) { return t >= kMinTime && t <= kMaxTime; }

// Loads the zone when TZ names another one than last time (or on first use).
// localtime_r need not notice a changed TZ on its own; calling tzset for every
// conversion would reparse the zone files each time.
void syncZone() {
  static std::mutex lock;
  static bool loaded = false;
  static bool hadTz = false;
  static std::string lastTz;
  std::lock_guard<std::mutex> hold(lock);
  const char* tz = std::getenv("TZ");
  const bool hasTz = tz != nullptr;
  if (loaded && hasTz == hadTz && (!hasTz || lastTz == tz)) return;
  ::tzset();
  loaded = true;
  hadTz = hasTz;
  lastTz = hasTz ? tz : "";
}

void fromTm(const struct tm& tm, CalendarTime* out) {
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->weekday = tm.tm_wday;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (month 1..12; any day, counted on from the first of the month).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

// The local calendar time read as if it were UTC, its fields normalised the
// way mktime normalises them (linearly: day 0 is the last of the month before).
std::int64_t asIfUtc(const CalendarTime& c) {
  std::int64_t month0 = static_cast<std::int64_t>(c.month) - 1;
  std::int64_t year = c.year + (month0 >= 0 ? month0 / 12 : -((11 - month0) / 12));
  month0 -= (year - c.year) * 12;
  const std::int64_t days = daysFromCivil(year, month0 + 1, c.day);
  return days * 86400 + static_cast<std::int64_t>(c.hour) * 3600 + static_cast<std::int64_t>(c.minute) * 60 +
         c.second;
}

// The offset east of UTC in force at t, through localtime_r; false when the
// time cannot be broken down. REQUIRES: syncZone() called.
bool offsetAt(std::int64_t t, long* offset) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (static_cast<std::int64_t>(tt) != t || ::localtime_r(&tt, &tm) == nullptr) return false;
  *offset = tm.tm_gmtoff;
  return true;
}

// The moment of a local calendar time that occurs exactly once, worked out
// from the zone's offsets alone. glibc's mktime re-examines the zone file
// (one stat of /etc/localtime) on every call when TZ is unset, which costs a
// system call per converted time: one per item when an archive is listed or
// extracted. False when the time lies within two days of a change of offset
// (it may then occur twice or not at all); mktime decides those.
bool uniqueLocalTime(const CalendarTime& local, std::int64_t* time, long* offset) {
  const std::int64_t u = asIfUtc(local);
  long o = 0, before = 0, after = 0, at = 0;
  if (!offsetAt(u, &o)) return false;
  const std::int64_t t = u - o;
  // Offsets differ by less than two days, so every moment whose local reading
  // is u lies within two days of t; one offset over that span means t is the
  // only one.
  constexpr std::int64_t kSpan = 2 * 86400;
  if (!offsetAt(t, &at) || at != o || !offsetAt(t - kSpan, &before) || before != o ||
      !offsetAt(t + kSpan, &after) || after != o) {
    return false;
  }
  *time = t;
  *offset = o;
  return true;
}

// mktime over a local calendar time: the moment and the offset it chose.
bool makeTime(const CalendarTime& local, std::int64_t* time, long* offset) {
  syncZone();
  if (uniqueLocalTime(local, time, offset)) return true;
  struct tm tm = {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  // mktime returns -1 both for failure and for one second before the epoch;
  // a weekday it did not fill in tells the two apart.
  tm.tm_wday = INT_MIN;
  const time_t t = ::mktime(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_wday == INT_MIN) return false;
  *time = static_cast<std::int64_t>(t);
  *offset = tm.tm_gmtoff;
  return true;
}

}  // namespace

WallTime wallClock() {
  struct timespec ts;
  WallTime now;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return now;
  now.seconds = static_cast<std::int64_t>(ts.tv_sec);
  now.nanoseconds = static_cast<std::uint32_t>(ts.tv_nsec);
  return now;
}

std::int64_t currentTime() { return static_cast<std::int64_t>(::time(nullptr)); }

int timeOfDayMillis() { return static_cast<int>(wallClock().nanoseconds / 1000000); }

std::uint32_t tickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

int zoneBaseBias() {
  // After tzset, timezone holds the seconds west of UTC of the zone's
  // standard time (the latest one, for zones whose offset changed in history).
  syncZone();
  return static_cast<int>(::timezone / 60);
}

bool localToTime(const CalendarTime& local, std::int64_t* time) {
  std::int64_t t = 0;
  long offset = 0;
  if (!makeTime(local, &t, &offset) || !inRange(t)) return false;
  *time = t;
  return true;
}

bool timeToLocal(std::int64_t time, CalendarTime* local) {
  if (!inRange(time)) return false;
  syncZone();
  const time_t t = static_cast<time_t>(time);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  fromTm(tm, local);
  return true;
}

bool timeToUtc(std::int64_t time, CalendarTime* utc) {
  if (!inRange(time)) return false;
  const time_t t = static_cast<time_t>(time);
  struct tm tm;
  if (::gmtime_r(&t, &tm) == nullptr) return false;
  fromTm(tm, utc);
  return true;
}

bool zoneOffsetAt(std::int64_t time, long* offsetSeconds) {
  syncZone();
  const time_t t = static_cast<time_t>(time);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  *offsetSeconds = tm.tm_gmtoff;
  return true;
}

bool zoneOffsetOfLocal(const CalendarTime& local, long* offsetSeconds) {
  std::int64_t t = 0;
  return makeTime(local, &t, offsetSeconds);
}

}  // namespace os
}  // namespace zel
