// Clocks and the local zone: the only place the library asks the system what
// time it is and which zone it is in.
//
// Every zone question (the base bias, a local breakdown, a local time turned
// back into UTC, the offset in force at a moment) goes through one internal
// step that calls tzset whenever the TZ setting differs from the one the zone
// was last loaded for, and only then. So the dates of the common family, the
// ZIP times and the INI code all see one zone, and a changed TZ is seen by all
// of them at once.
//
// Time values are seconds since 1970-01-01 00:00:00 UTC. The calendar
// conversions represent the range of the runtime functions they stand in for,
// kMinTime to kMaxTime (1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC); a time
// outside it fails, whatever the host's own time functions could do. The
// offset queries serve file times and take any time the host can convert.
#ifndef ZELUTIL_OS_CLOCK_H
#define ZELUTIL_OS_CLOCK_H

#include <cstdint>

namespace zel {
namespace os {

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

// A moment of the wall clock: seconds since 1970 and the nanoseconds within.
struct WallTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0..999999999
};

// The current time of the wall clock.
WallTime wallClock();

// The current calendar time in whole seconds.
std::int64_t currentTime();

// The millisecond part (0..999) of the current time of day.
int timeOfDayMillis();

// Milliseconds since the system started, wrapping at 2^32 (GetTickCount).
std::uint32_t tickCount();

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

// The zone's offset east of UTC, in seconds, in force at the moment `time`
// (summer time included). False when the system cannot tell.
bool zoneOffsetAt(std::int64_t time, long* offsetSeconds);

// The zone's offset east of UTC, in seconds, that applies to the local
// calendar time `local` (the offset the system chose when turning it into a
// moment, for a local time that occurs twice or not at all). False when the
// system cannot convert it.
bool zoneOffsetOfLocal(const CalendarTime& local, long* offsetSeconds);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_CLOCK_H
