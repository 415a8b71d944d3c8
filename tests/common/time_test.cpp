// RFC 1123 dates: getGMTTime's form, and GmtTime2Time under zones chosen
// through TZ (standard offsets east and west, a half-hour zone, daylight saving);
// the file times of the ZIP family in the same zone.
#include <zelUtil/common/ZELCommonTool.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "common/time/filetime.h"
#include "support/platform.h"

namespace {

using zel::ZELCommonTool;
using zel::ZELTimeException;

std::string localNow() {
  const time_t now = ::time(nullptr);
  struct tm tm;
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  ::localtime_r(&now, &tm);
#endif
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The result of f() must be the current local time: between the local times
// read just before and just after it.
template <typename F>
void expectCurrentLocalTime(F f, const std::string& label) {
  const std::string before = localNow();
  const std::string got = f();
  const std::string after = localNow();
  EXPECT_LE(before, got) << label;
  EXPECT_LE(got, after) << label;
  EXPECT_EQ(got.size(), 19u) << label;
}

struct DateCase {
  const char* tz;
  const char* input;
  const char* expected;
};

TEST(GmtTime2Time, ConvertsValidDatesUnderZoneBias) {
  const DateCase cases[] = {
      // bias -480 (UTC+8), no daylight saving
      {"CST-8", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 16:49:37"},
      {"CST-8", "Sun, 06 Nov 1994 20:00:00 GMT", "1994-11-07 04:00:00"},  // carries across the date
      {"CST-8", "Sun, 6 Nov 1994 08:49:37 GMT", "1994-11-06 16:49:37"},   // day read as "6 N"
      {"CST-8", "Xyz, 06 Nov 1994 08:49:37", "1994-11-06 16:49:37"},      // weekday, zone not examined
      {"CST-8", "Sun, 00 Nov 1994 08:49:37 GMT", "1994-10-31 16:49:37"},  // day 0 normalised
      {"CST-8", "Tue, 32 Jan 1994 00:00:00 GMT", "1994-02-01 08:00:00"},
      {"CST-8", "Sun, 06 Nov 1994 xx:49:37 GMT", "1994-11-06 08:49:37"},  // non-digits read as 0
      // bias 300 (UTC-5) and -330 (UTC+5:30: only whole hours count)
      {"EST5", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 03:49:37"},
      {"IST-5:30", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 13:49:37"},
      // a zone with daylight saving: summer shows the standard offset only
      {"EST5EDT,M3.2.0,M11.1.0", "Thu, 01 Dec 1994 08:49:37 GMT", "1994-12-01 03:49:37"},
      {"EST5EDT,M3.2.0,M11.1.0", "Mon, 04 Jul 1994 12:00:00 GMT", "1994-07-04 07:00:00"},
      // the ends of the representable range
      {"UTC0", "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01 00:00:00"},
      {"CST-8", "Tue, 31 Dec 3000 23:59:59 GMT", "3001-01-01 07:59:59"},
      // converts, but the shifted time cannot be broken down
      {"CST-8", "Wed, 01 Jan 3001 00:00:00 GMT", ""},
  };
  for (const DateCase& c : cases) {
    zeltest::Zone tz(c.tz);
    if (!tz.enter()) continue;
    EXPECT_EQ(ZELCommonTool::GmtTime2Time(c.input), c.expected) << c.tz << " / " << c.input;
    EXPECT_TRUE(ZELCommonTool::isGmtTime(c.input)) << c.input;
  }
}

TEST(GmtTime2Time, MalformedTextGivesCurrentLocalTime) {
  zeltest::Zone tz("CST-8");
  if (!tz.enter()) return;
  const char* const malformed[] = {
      "",
      "Sun, 06 nov 1994 08:49:37 GMT",     // month names are case-sensitive
      "Sunday, 06 Nov 1994 08:49:37 GMT",  // first comma not at position 3
      "Sun, 06 Nov 1994",                  // no blank before the time
      "Sun, 06 Nov 1994 08-49-37 GMT",     // no colons
      "Sun, 06 Nov 1994 08:49",            // one colon only
      "Sun,",
  };
  for (const char* text : malformed) {
    expectCurrentLocalTime([&] { return ZELCommonTool::GmtTime2Time(text); }, text);
    EXPECT_FALSE(ZELCommonTool::isGmtTime(text)) << text;
  }
}

TEST(GmtTime2Time, UnrepresentableDateThrowsInvalidArg) {
  const DateCase cases[] = {
      {"UTC0", "Wed, 31 Dec 1969 23:59:59 GMT", nullptr},
      {"CST-8", "Thu, 01 Jan 1970 07:59:59 GMT", nullptr},  // local midnight is before the epoch
      {"UTC0", "Wed, 01 Jan 3001 00:00:00 GMT", nullptr},
      {"UTC0", "Sun, 06 Nov -999 08:49:37 GMT", nullptr},
  };
  for (const DateCase& c : cases) {
    zeltest::Zone tz(c.tz);
    if (!tz.enter()) continue;
    try {
      ZELCommonTool::GmtTime2Time(c.input);
      ADD_FAILURE() << "no exception for " << c.input;
    } catch (const std::exception& e) {
      const auto* te = dynamic_cast<const ZELTimeException*>(&e);
      ASSERT_NE(te, nullptr) << c.input;
      EXPECT_EQ(te->code(), 0x80070057u);
      EXPECT_NE(std::string(e.what()), "");
    }
  }
}

TEST(GetGMTTime, FormatsNowAndMapsBackToLocalTime) {
  // A: capital, a: small letter, 9: digit; other characters stand for themselves.
  const std::string form = "Aaa, 99 Aaa 9999 99:99:99 GMT";
  const std::string gmt = ZELCommonTool::getGMTTime();
  ASSERT_EQ(gmt.size(), form.size()) << gmt;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = gmt[i];
    const bool ok = form[i] == 'A' ? (c >= 'A' && c <= 'Z')
                    : form[i] == 'a' ? (c >= 'a' && c <= 'z')
                    : form[i] == '9' ? (c >= '0' && c <= '9')
                                     : c == form[i];
    EXPECT_TRUE(ok) << gmt << " at " << i;
  }
  // Whole-hour zones without daylight saving read the text back as local now.
  for (const char* zone : {"UTC0", "CST-8", "EST5"}) {
    zeltest::Zone tz(zone);
    if (!tz.enter()) continue;
    expectCurrentLocalTime([] { return ZELCommonTool::GmtTime2Time(ZELCommonTool::getGMTTime()); }, zone);
  }
}

// Dates and file times (the ZIP family's) ask one zone module, which notices a
// changed TZ by itself: no caller needs tzset, and the two never disagree.
// (Windows reads its zone at process start: one process per zone there.)
TEST(Zone, DatesAndFileTimesFollowTzTogether) {
  zeltest::Zone restore("UTC0");
#ifndef _WIN32
  restore.enter();
#endif
  const struct {
    const char* tz;
    long offsetHours;
    const char* local;
  } zones[] = {{"CST-8", 8, "2023-11-15 06:13:20"}, {"EST5", -5, "2023-11-14 17:13:20"}, {"UTC0", 0, "2023-11-14 22:13:20"}};
  for (const auto& z : zones) {
#ifdef _WIN32
    zeltest::Zone zone(z.tz);
    if (!zone.enter()) continue;
#else
    ::setenv("TZ", z.tz, 1);  // and no tzset
#endif
    EXPECT_EQ(ZELCommonTool::GmtTime2Time("Tue, 14 Nov 2023 22:13:20 GMT"), z.local) << z.tz;
    const zel::filetime::FileTime utc = zel::filetime::unixToFileTime(1700000000);
    const std::int64_t shift = static_cast<std::int64_t>(zel::filetime::fileTimeToLocalFileTime(utc) - utc);
    EXPECT_EQ(shift, z.offsetHours * 3600 * 10000000LL) << z.tz;
    EXPECT_EQ(zel::filetime::localFileTimeToFileTime(utc + shift), utc) << z.tz;
  }
}

}  // namespace
