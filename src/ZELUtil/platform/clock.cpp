// Time of day over clock_gettime; see clock.h.
#include "platform/clock.h"

#include <time.h>

namespace zel {
namespace platform {

int timeOfDayMillis() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<int>(now.tv_nsec / 1000000);
}

}  // namespace platform
}  // namespace zel
