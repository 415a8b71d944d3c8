// RFC 1123 date strings: the current time as "Sun, 06 Nov 1994 08:49:37 GMT",
// and such a date read back as local time "%Y-%m-%d %H:%M:%S".
//
// The date is picked apart at fixed landmarks (the first comma, the blanks,
// the colons) and its numeric fields are read atoi-style, so a field that does
// not start with digits reads as 0 and out-of-range values are normalised by
// the local conversion rather than rejected. Only the month name is checked.
#include <zelUtil/common/ZELCommonTool.h>

#include <cstdio>

#include "os/clock.h"

namespace zel {

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// atoi over at most `count` characters of text from `pos` (fewer at the end):
// leading white space, an optional sign, then decimal digits. The fields read
// this way are at most 4 characters long, so the value cannot overflow.
int boundedAtoi(const std::string& text, std::size_t pos, std::size_t count) {
  const std::string field = text.substr(pos, count);
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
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

// Picks an RFC 1123 date apart. Returns false for a text that is not valid;
// see GmtTime2Time for the landmarks.
bool parseRfc1123(const std::string& text, os::CalendarTime* out) {
  if (text.empty()) return false;
  if (text.find(',') != 3) return false;  // the weekday itself is not examined
  const std::size_t p1 = text.find(' ');
  if (p1 == std::string::npos) return false;
  out->day = boundedAtoi(text, p1 + 1, 3);
  const std::size_t p2 = text.find(' ', p1 + 1);
  if (p2 == std::string::npos) return false;
  const std::string monthName = text.substr(p2 + 1, 3);
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (monthName == kMonths[m]) month = m + 1;
  }
  if (month == 0) return false;
  out->month = month;
  const std::size_t p3 = text.find(' ', p2 + 1);
  if (p3 == std::string::npos) return false;
  out->year = boundedAtoi(text, p3 + 1, 4);
  const std::size_t p4 = text.find(' ', p3 + 1);
  if (p4 == std::string::npos) return false;
  out->hour = boundedAtoi(text, p4 + 1, 2);
  const std::size_t c1 = text.find(':', p4 + 1);
  if (c1 == std::string::npos) return false;
  out->minute = boundedAtoi(text, c1 + 1, 2);
  const std::size_t c2 = text.find(':', c1 + 1);
  if (c2 == std::string::npos) return false;
  out->second = boundedAtoi(text, c2 + 1, 2);
  return true;  // anything after the seconds, the zone name included, is ignored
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

// The calendar fields of the date are taken as local time and converted to a
// time value (daylight saving decided by the zone for that date), then shifted
// by the whole hours of the zone's base bias and broken down as local time
// again. In summer the result is therefore the GMT time plus the standard
// offset only. A malformed text gives the current local time; a date the
// conversion cannot represent throws ZELTimeException; a shifted time outside
// the representable range gives an empty string.
std::string ZELCommonTool::GmtTime2Time(const std::string& gmtTime) {
  os::CalendarTime fields;
  if (!parseRfc1123(gmtTime, &fields)) return currentLocalText();

  const int bias = os::zoneBaseBias();
  std::int64_t t = 0;
  if (!os::localToTime(fields, &t)) throw ZELTimeException(ZELTimeException::kInvalidArg);
  t += -static_cast<std::int64_t>(bias / 60) * 3600;  // truncates: only whole hours count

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
