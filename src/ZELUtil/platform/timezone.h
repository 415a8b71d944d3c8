// The zone's base bias and local-time conversions: the library's stand-in for
// the system's time-zone information and the runtime's 64-bit local-time
// functions.
//
// Time values are seconds since 1970-01-01 00:00:00 UTC. The conversions
// represent the same range as the runtime functions they stand in for, from
// kMinTime to kMaxTime (1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC); a time
// outside it fails, whatever the host's own time functions could do. The zone
// is read afresh (TZ and the zone files) on every call.
#ifndef ZELUTIL_PLATFORM_TIMEZONE_H
#define ZELUTIL_PLATFORM_TIMEZONE_H

#include <cstdint>

namespace zel {
namespace platform {

constexpr std::int64_t kMinTime = 0;
constexpr std::int64_t kMaxTime = 32535215999;  // 3000-12-31 23:59:59 UTC

// A broken-down calendar time. Fields are as written on a calendar: year in
// full, month 1..12, day 1..31; after a conversion they are normalised.
struct CalendarTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday; set by the breakdown functions only
};

// The current calendar time in whole seconds.
std::int64_t currentTime();

// The zone's base bias in minutes, defined by UTC = local time + bias: the
// offset of its standard time, without any daylight-saving adjustment.
int zoneBaseBias();

// Converts a local calendar time to a time value. Fields out of their usual
// range are normalised (day 0 is the last day of the previous month); whether
// daylight saving applies is decided by the zone for that date. Returns false
// when the result falls outside kMinTime..kMaxTime or the system cannot
// convert it.
bool localToTime(const CalendarTime& local, std::int64_t* time);

// Breaks a time value down as local time or as UTC. Return false outside
// kMinTime..kMaxTime.
bool timeToLocal(std::int64_t time, CalendarTime* local);
bool timeToUtc(std::int64_t time, CalendarTime* utc);

}  // namespace platform
}  // namespace zel

#endif  // ZELUTIL_PLATFORM_TIMEZONE_H
