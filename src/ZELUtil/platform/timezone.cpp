// Zone bias and local conversions over the C library's tzset, mktime,
// localtime_r and gmtime_r; see timezone.h for the contract.
#include "platform/timezone.h"

#include <time.h>

#include <climits>

namespace zel {
namespace platform {

namespace {

bool inRange(std::int64_t t) { return t >= kMinTime && t <= kMaxTime; }

void fromTm(const struct tm& tm, CalendarTime* out) {
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  out->weekday = tm.tm_wday;
}

}  // namespace

std::int64_t currentTime() { return static_cast<std::int64_t>(::time(nullptr)); }

int zoneBaseBias() {
  // After tzset, timezone holds the seconds west of UTC of the zone's
  // standard time (the latest one, for zones whose offset changed in history).
  ::tzset();
  return static_cast<int>(::timezone / 60);
}

bool localToTime(const CalendarTime& local, std::int64_t* time) {
  ::tzset();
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
  if (!inRange(static_cast<std::int64_t>(t))) return false;
  *time = static_cast<std::int64_t>(t);
  return true;
}

bool timeToLocal(std::int64_t time, CalendarTime* local) {
  if (!inRange(time)) return false;
  ::tzset();  // localtime_r need not notice a changed TZ on its own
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

}  // namespace platform
}  // namespace zel
