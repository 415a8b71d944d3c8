// The time conversions behind the writer's DOS fields and timestamp blocks
// (and the reader's decoding of them).
#include <gtest/gtest.h>

#include "common/time/filetime.h"

using namespace zel::filetime;

namespace {

// Each case breaks a FileTime into fields and must build back to exactly the same count of 100 ns
// ticks; 1230000 ticks are the 123 milliseconds.
TEST(ZipTimes, FileTimeBreaksDownAndBuildsBack) {
  // SystemTime fields run year, month, day of week, day, hour, minute, second, milliseconds;
  // 1970-01-01 was a Thursday (4) and 2000-02-29 a Tuesday (2).
  const struct {
    FileTime ft;
    SystemTime st;
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {kUnixEpochFileTime, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // 2021-03-04 14:30:59.123 (a Thursday)
      {kUnixEpochFileTime + 1614868259ULL * 10000000ULL + 1230000ULL, {2021, 3, 4, 4, 14, 30, 59, 123}},
      // a leap day
      {kUnixEpochFileTime + 951782400ULL * 10000000ULL, {2000, 2, 2, 29, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ft);
    SystemTime st;
    ASSERT_TRUE(fileTimeToSystemTime(c.ft, st));
    EXPECT_EQ(st.year, c.st.year);
    EXPECT_EQ(st.month, c.st.month);
    EXPECT_EQ(st.day, c.st.day);
    EXPECT_EQ(st.dayOfWeek, c.st.dayOfWeek);
    EXPECT_EQ(st.hour, c.st.hour);
    EXPECT_EQ(st.minute, c.st.minute);
    EXPECT_EQ(st.second, c.st.second);
    EXPECT_EQ(st.milliseconds, c.st.milliseconds);
    FileTime back;
    ASSERT_TRUE(systemTimeToFileTime(st, back));
    EXPECT_EQ(back, c.ft);
  }
}

// Each date is refused: 29 February in a non-leap year, month 13, a year before 1601, hour 24 and
// day 0.
TEST(ZipTimes, ImpossibleFieldsAreRefused) {
  FileTime ft;
  for (SystemTime st : {SystemTime{2021, 2, 0, 29, 0, 0, 0, 0}, SystemTime{2021, 13, 0, 1, 0, 0, 0, 0},
                        SystemTime{1600, 1, 0, 1, 0, 0, 0, 0}, SystemTime{2021, 1, 0, 1, 24, 0, 0, 0},
                        SystemTime{2021, 1, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_FALSE(systemTimeToFileTime(st, ft)) << st.year << '-' << st.month << '-' << st.day;
  }
  SystemTime st;
  // A tick count with the top bit set is refused.
  EXPECT_FALSE(fileTimeToSystemTime(0x8000000000000000ULL, st));
}

TEST(ZipTimes, UnixSecondsAndDosWords) {
  EXPECT_EQ(fileTimeToUnix(kUnixEpochFileTime + 15ULL * 10000000ULL + 9999999ULL), 15);
  // Before 1970 the division rounds towards zero.
  EXPECT_EQ(fileTimeToUnix(kUnixEpochFileTime - 15ULL * 10000000ULL - 5ULL), -15);
  // The second argument is nanoseconds, kept in 100 ns ticks: 500 ns is 5 ticks.
  EXPECT_EQ(unixToFileTime(1, 500), kUnixEpochFileTime + 10000000ULL + 5ULL);
  // A time before 1601 clamps to tick 0.
  EXPECT_EQ(unixToFileTime(-20000000000LL), 0u);

  const SystemTime st{2021, 3, 4, 4, 14, 30, 59, 0};
  // DOS time keeps seconds halved, so 59 is stored as 29.
  EXPECT_EQ(dosTime(st), (14 << 11) | (30 << 5) | 29);
  // DOS date counts years from 1980: 2021 is 41.
  EXPECT_EQ(dosDate(st), (41 << 9) | (3 << 5) | 4);
  const SystemTime back = dosToSystemTime(dosDate(st), dosTime(st));
  EXPECT_EQ(back.year, 2021);
  EXPECT_EQ(back.month, 3);
  EXPECT_EQ(back.day, 4);
  EXPECT_EQ(back.hour, 14);
  EXPECT_EQ(back.minute, 30);
  // The odd second is lost by halving, so 59 comes back as 58.
  EXPECT_EQ(back.second, 58);
}

TEST(ZipTimes, LocalConversionsAreInverse) {
  const FileTime utc = kUnixEpochFileTime + 1614868259ULL * 10000000ULL;
  EXPECT_EQ(localFileTimeToFileTime(fileTimeToLocalFileTime(utc)), utc);
}

}  // namespace
