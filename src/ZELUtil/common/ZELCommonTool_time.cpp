// RFC 1123 date strings: the current time as "Sun, 06 Nov 1994 08:49:37 GMT",
// and such a date read back as the local time of that moment,
// "%Y-%m-%d %H:%M:%S".
//
// A date is read field by field at its fixed landmarks (the comma after the
// three-letter weekday, single blanks, the colons) and each field is checked:
// digits only, a day the month has, an hour, minute and second on a clock,
// and a zone that means UTC (GMT, UT, UTC, Z, or none at all). The weekday is
// not examined.
#include <zelUtil/common/ZELCommonTool.h>

#include <cstdint>
#include <cstdio>

#include "os/clock.h"

namespace zel {

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the decimal digits text[pos..) up to a character that is not one,
// at least minDigits and at most maxDigits of them; pos moves past them.
bool readNumber(const std::string& text, std::size_t* pos, std::size_t minDigits, std::size_t maxDigits,
                int* value) {
  std::size_t n = 0;
  int v = 0;
  while (*pos + n < text.size() && text[*pos + n] >= '0' && text[*pos + n] <= '9') {
    if (++n > maxDigits) return false;
    v = v * 10 + (text[*pos + n - 1] - '0');
  }
  if (n < minDigits) return false;
  *pos += n;
  *value = v;
  return true;
}

bool expect(const std::string& text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "%Y-%m-%d %H:%M:%S" of a broken-down time (the years handled are 1..9999,
// where this equals strftime's text in any locale).
std::string formatLocal(const os::CalendarTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string currentLocalText() {
  os::CalendarTime now;
  if (!os::timeToLocal(os::currentTime(), &now)) return std::string();
  return formatLocal(now);
}

// Reads an RFC 1123 date: "Www, DD Mon YYYY HH:MM:SS GMT" (a day or hour of
// one digit too, the zone GMT, UT, UTC or Z, or none). False for a text that
// is not such a date, or names a day, hour, minute or second that does not
// exist (31 Feb, 25:00, 10:61); a second of 60 (a leap second) counts as the
// next minute's first.
bool parseRfc1123(const std::string& text, os::CalendarTime* out) {
  if (text.size() < 4 || text.find(',') != 3) return false;  // the weekday itself is not examined
  std::size_t pos = 4;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!expect(text, &pos, ' ') || !readNumber(text, &pos, 1, 2, &day) || !expect(text, &pos, ' ')) return false;
  const std::string monthName = text.substr(pos, 3);
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (monthName == kMonths[m]) month = m + 1;
  }
  if (month == 0) return false;
  pos += 3;
  if (!expect(text, &pos, ' ') || !readNumber(text, &pos, 4, 4, &year) || !expect(text, &pos, ' ') ||
      !readNumber(text, &pos, 1, 2, &hour) || !expect(text, &pos, ':') || !readNumber(text, &pos, 2, 2, &minute) ||
      !expect(text, &pos, ':') || !readNumber(text, &pos, 2, 2, &second)) {
    return false;
  }
  if (pos < text.size()) {
    const std::string zone = text.substr(pos);
    if (zone != " GMT" && zone != " UT" && zone != " UTC" && zone != " Z") return false;
  }
  if (year < 1 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60) return false;
  out->year = year;
  out->month = month;
  out->day = day;
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  return true;
}

}  // namespace

const char* ZELTimeException::what() const noexcept {
  return "ZELTimeException: the date cannot be represented as a time value (E_INVALIDARG)";
}

std::string ZELCommonTool::getGMTTime() {
  os::CalendarTime t;
  if (!os::timeToUtc(os::currentTime(), &t)) return std::string();
  // Names from fixed tables, so the text is the same whatever locale the host set.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[t.weekday],
                t.day, kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
  return buf;
}

bool ZELCommonTool::isGmtTime(const std::string& text) {
  os::CalendarTime fields;
  return parseRfc1123(text, &fields);
}

// The date names a moment in UTC; the result is the local time of that
// moment as the zone keeps it then (daylight saving and offsets of any minutes
// included), the same as date -d gives. A malformed text gives the current
// local time; a moment outside the representable range throws
// ZELTimeException; a moment the system cannot break down as local time
// gives an empty string.
std::string ZELCommonTool::GmtTime2Time(const std::string& gmtTime) {
  os::CalendarTime fields;
  if (!parseRfc1123(gmtTime, &fields)) return currentLocalText();

  const std::int64_t t = daysFromCivil(fields.year, fields.month, fields.day) * 86400 + fields.hour * 3600 +
                         fields.minute * 60 + fields.second;
  if (t < os::kMinTime || t > os::kMaxTime) throw ZELTimeException(ZELTimeException::kInvalidArg);

  os::CalendarTime local;
  if (!os::timeToLocal(t, &local)) return std::string();
  const std::string ascii = formatLocal(local);
  unsigned short wide[128];
  std::size_t n = 0;
  for (; n < ascii.size() && n + 1 < sizeof wide / sizeof wide[0]; ++n) {
    wide[n] = static_cast<unsigned char>(ascii[n]);
  }
  wide[n] = 0;
  char* gbk = WCHAR2String(wide);
  std::string result(gbk);
  delete[] gbk;
  return result;
}

}  // namespace zel
