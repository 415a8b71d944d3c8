// The zone under a changing TZ: every zone question sees a new setting at
// once, in standard and in summer time, and sees the old one again when it
// comes back.
#include <gtest/gtest.h>

// Windows reads its zone once, at process start: the common family's zone
// tests run there once per zone instead.
#ifndef _WIN32

#include <cstdlib>

#include <string>

#include "os/clock.h"

namespace os = zel::os;

namespace {

class TzSetting {
 public:
  TzSetting() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
  }
  ~TzSetting() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  void set(const char* tz) { ::setenv("TZ", tz, 1); }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Zone, FollowsTzAsItChanges) {
  TzSetting tz;
  const std::int64_t winter = 1704110400;  // 2024-01-01 12:00:00 UTC
  const std::int64_t summer = 1719835200;  // 2024-07-01 12:00:00 UTC
  const struct {
    const char* tz;
    int bias;           // minutes, UTC = local + bias
    long winterOffset;  // seconds east of UTC
    long summerOffset;
    int summerHour;  // local hour at `summer`
  } zones[] = {
      {"UTC0", 0, 0, 0, 12},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, 3600, 7200, 14},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -18000, -14400, 8},
      {"UTC0", 0, 0, 0, 12},  // back again
  };
  for (const auto& z : zones) {
    tz.set(z.tz);
    EXPECT_EQ(os::zoneBaseBias(), z.bias) << z.tz;
    long offset = 0;
    ASSERT_TRUE(os::zoneOffsetAt(winter, &offset));
    EXPECT_EQ(offset, z.winterOffset) << z.tz;
    ASSERT_TRUE(os::zoneOffsetAt(summer, &offset));
    EXPECT_EQ(offset, z.summerOffset) << z.tz;
    os::CalendarTime local;
    ASSERT_TRUE(os::timeToLocal(summer, &local));
    EXPECT_EQ(local.hour, z.summerHour) << z.tz;
    std::int64_t back = 0;
    ASSERT_TRUE(os::localToTime(local, &back));
    EXPECT_EQ(back, summer) << z.tz;
  }
}

}  // namespace

#endif  // _WIN32
