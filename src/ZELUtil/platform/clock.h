// Wall-clock time of day, as the threading family needs it for seeding the
// generator of each new thread.
#ifndef ZELUTIL_PLATFORM_CLOCK_H
#define ZELUTIL_PLATFORM_CLOCK_H

namespace zel {
namespace platform {

// The millisecond part (0..999) of the current time of day.
int timeOfDayMillis();

}  // namespace platform
}  // namespace zel

#endif  // ZELUTIL_PLATFORM_CLOCK_H
