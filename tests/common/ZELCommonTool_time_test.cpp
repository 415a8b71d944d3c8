// RFC 1123 dates: getGMTTime's form, and GmtTime2Time under zones chosen
// through TZ (offsets east and west, half-hour zones, daylight saving, real
// zones against date -d), its malformed and unrepresentable dates;
// the file times of the ZIP family in the same zone.
#include <zelUtil/common/ZELCommonTool.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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

TEST(GmtTime2Time, ConvertsValidDates) {
  const DateCase cases[] = {
      {"CST-8", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 16:49:37"},
      {"CST-8", "Sun, 06 Nov 1994 20:00:00 GMT", "1994-11-07 04:00:00"},  // carries across the date
      {"CST-8", "Sun, 6 Nov 1994 08:49:37 GMT", "1994-11-06 16:49:37"},   // a day of one digit
      {"CST-8", "Xyz, 06 Nov 1994 08:49:37", "1994-11-06 16:49:37"},      // weekday not examined, no zone
      {"CST-8", "Sun, 06 Nov 1994 08:49:37 UT", "1994-11-06 16:49:37"},
      {"CST-8", "Sun, 06 Nov 1994 08:49:37 Z", "1994-11-06 16:49:37"},
      {"CST-8", "Thu, 29 Feb 1996 23:59:60 GMT", "1996-03-01 08:00:00"},  // a leap second and a leap day
      {"EST5", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 03:49:37"},
      {"IST-5:30", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 14:19:37"},  // the zone's minutes count
      {"EST5EDT,M3.2.0,M11.1.0", "Mon, 04 Jul 1994 12:00:00 GMT", "1994-07-04 08:00:00"},  // summer time
      // the ends of the representable range
      {"UTC0", "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01 00:00:00"},
      {"CST-8", "Thu, 01 Jan 1970 07:59:59 GMT", "1970-01-01 15:59:59"},
      {"CST-8", "Tue, 31 Dec 3000 23:59:59 GMT", "3001-01-01 07:59:59"},
  };
  for (const DateCase& c : cases) {
    zeltest::Zone tz(c.tz);
    if (!tz.enter()) continue;
    EXPECT_EQ(ZELCommonTool::GmtTime2Time(c.input), c.expected) << c.tz << " / " << c.input;
    EXPECT_TRUE(ZELCommonTool::isGmtTime(c.input)) << c.input;
  }
}

#ifndef _WIN32
// Real zones from the system's zone data, summer and winter, on both sides
// of a change of offset, half-hour zones too, each against date -d.
TEST(GmtTime2Time, AgreesWithDateInRealZones) {
  const char* const zones[] = {"Europe/Berlin", "Asia/Kolkata", "America/St_Johns", "Australia/Adelaide"};
  const char* const dates[] = {
      "Wed, 15 Jul 2026 10:00:00 GMT",  // summer in the north
      "Sun, 15 Feb 2026 10:00:00 GMT",  // winter in the north
      "Sun, 29 Mar 2026 00:59:59 GMT",  // the last second of Berlin's winter time
      "Sun, 29 Mar 2026 01:00:00 GMT",  // its first second of summer time
      "Sun, 25 Oct 2026 00:59:59 GMT",  // the hour Berlin's clocks show twice
      "Sun, 25 Oct 2026 01:00:00 GMT",
      "Sun, 08 Mar 2026 05:29:59 GMT",  // St John's: the last second before its summer time
      "Sun, 08 Mar 2026 05:30:00 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT",
  };
  for (const char* zone : zones) {
    const std::string file = std::string("/usr/share/zoneinfo/") + zone;
    if (::access(file.c_str(), R_OK) != 0) GTEST_SKIP() << "no zone data for " << zone;
    for (const char* date : dates) {
      const std::string command =
          std::string("TZ=") + zone + " date -d '" + date + "' '+%Y-%m-%d %H:%M:%S'";
      FILE* p = ::popen(command.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char line[64] = {0};
      const bool read = ::fgets(line, sizeof line, p) != nullptr;
      ::pclose(p);
      ASSERT_TRUE(read) << command;
      std::string expected(line);
      if (!expected.empty() && expected.back() == '\n') expected.pop_back();
      zeltest::Zone tz(zone);
      if (!tz.enter()) continue;
      EXPECT_EQ(ZELCommonTool::GmtTime2Time(date), expected) << zone << " / " << date;
    }
  }
}

#endif  // _WIN32

TEST(GmtTime2Time, MalformedTextGivesCurrentLocalTime) {
  zeltest::Zone tz("CST-8");
  if (!tz.enter()) return;
  const char* const malformed[] = {
      "",
      "Sun, 06 nov 1994 08:49:37 GMT",     // month names are case-sensitive
      "Sunday, 06 Nov 1994 08:49:37 GMT",  // first comma not at position 3
      "Sun, 06 Nov 1994",                  // no time
      "Sun, 06 Nov 1994 08-49-37 GMT",     // no colons
      "Sun, 06 Nov 1994 08:49",            // no seconds
      "Sun,",
      "Sat, 31 Feb 2026 10:00:00 GMT",     // days the month does not have
      "Sun, 29 Feb 2026 10:00:00 GMT",     // (2026 is no leap year)
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Tue, 32 Jan 1994 00:00:00 GMT",
      "Sat, 31 Feb 2026 25:61:00 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",     // no hour 24, minute 60 or second 61
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sun, 06 Nov 1994 xx:49:37 GMT",     // fields that are not numbers
      "Sun, 06 Nov -999 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 +0800",   // zones other than UTC's names
      "Sun, 06 Nov 1994 08:49:37 EST",
      "Sun, 06 Nov 1994 08:49:37 GMT trailing",
  };
  for (const char* text : malformed) {
    expectCurrentLocalTime([&] { return ZELCommonTool::GmtTime2Time(text); }, text);
    EXPECT_FALSE(ZELCommonTool::isGmtTime(text)) << text;
  }
}

TEST(GmtTime2Time, UnrepresentableDateThrowsInvalidArg) {
  const DateCase cases[] = {
      {"UTC0", "Wed, 31 Dec 1969 23:59:59 GMT", nullptr},
      {"CST-8", "Wed, 31 Dec 1969 23:59:59 GMT", nullptr},
      {"UTC0", "Wed, 01 Jan 3001 00:00:00 GMT", nullptr},
      {"CST-8", "Wed, 01 Jan 3001 00:00:00 GMT", nullptr},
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
  // Any zone reads the text back as local now.
  for (const char* zone : {"UTC0", "CST-8", "EST5", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"}) {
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
