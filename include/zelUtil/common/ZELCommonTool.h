// Common tools: conversions between GBK, UTF-8 and UTF-16 text and between
// integers and text, RFC 1123 date strings, the local IPv4 address used towards
// a remote address, and a ranged pseudo-random number.
//
// Text conventions: "Ansi" and "String" in a member name mean GBK (code page
// 936, always, whatever the system's locale), "WCHAR" means UTF-16 in 16-bit
// units, "UTF8" means UTF-8. Every returned character buffer is allocated with
// new[] and always terminated; the caller releases it with delete[]. No member
// returns null for lack of memory: std::bad_alloc is thrown instead.
#ifndef ZELUTIL_COMMON_ZELCOMMONTOOL_H
#define ZELUTIL_COMMON_ZELCOMMONTOOL_H

#include <zelUtil/zelExport.h>

#include <exception>
#include <string>

namespace zel {

// Raised by GmtTime2Time when a valid date cannot be represented as a time
// value. Carries the system result code E_INVALIDARG (0x80070057).
class ZEL_API ZELTimeException : public std::exception {
 public:
  static constexpr unsigned int kInvalidArg = 0x80070057u;

  explicit ZELTimeException(unsigned int code = kInvalidArg) noexcept : code_(code) {}
  unsigned int code() const noexcept { return code_; }
  const char* what() const noexcept override;

 private:
  unsigned int code_;
};

class ZEL_API ZELCommonTool {
 public:
  ZELCommonTool();
  ~ZELCommonTool();
  ZELCommonTool& operator=(const ZELCommonTool&);

  // Length of text: 0 for a null pointer; the counted length up to the first
  // zero when length is 4294967295 (npos); otherwise length itself, unread.
  static unsigned int strlen(const char* text, unsigned int length);
  static unsigned int strlen(const unsigned short* text, unsigned int length);

  // Decimal text of value.
  static std::string intToStr(int value);
  // atoi-style parsing: leading blanks, optional sign, digits; 0 without digits.
  static int strToInt(const std::string& text);
  static int stringToInt(const std::basic_string<unsigned short>& text);

  // GBK -> new UTF-16 buffer (terminated).
  static unsigned short* String2WCHAR(const std::string& text);
  // UTF-16 -> new GBK buffer (terminated; empty for a null pointer).
  static char* WCHAR2String(const unsigned short* text);
  // GBK -> new UTF-8 buffer (terminated).
  static char* AnsiToUTF8(const char* text);
  // UTF-8 -> new GBK buffer (terminated).
  static char* UTF8ToAnsi(const char* text);
  // UTF-8 -> new UTF-16 buffer and back (terminated; empty for a null
  // pointer). Unlike a route through GBK these lose no character.
  static unsigned short* UTF8ToWCHAR(const char* text);
  static char* WCHAR2UTF8(const unsigned short* text);
  // A file name's bytes -> new UTF-16 buffer and back, without loss for names
  // that are not UTF-8 (a POSIX name is any string of bytes): each byte of
  // an ill-formed UTF-8 sequence travels as the lone surrogate 0xDC00 + byte
  // (U+DC80..U+DCFF), which is how the library's UTF-16 file and archive
  // names carry such bytes. WCHAR2Path gives null, the one null result of
  // this class, for a text that names no bytes (another lone surrogate).
  // On Windows, whose file names are UTF-16 already, a path's bytes are its
  // UTF-8 form, as everywhere in the library: an escaped byte names no file
  // there, and a name holding a lone surrogate gives null.
  static unsigned short* PathToWCHAR(const char* path);
  static char* WCHAR2Path(const unsigned short* path);

  // The current time as an RFC 1123 date, "Sun, 06 Nov 1994 08:49:37 GMT".
  static std::string getGMTTime();
  // An RFC 1123 date as the local time of that moment, "%Y-%m-%d %H:%M:%S"
  // (daylight saving and zones of any offset as the system's zone data keep
  // them, as date -d does); the current local time for a malformed text (a
  // day, hour, minute or second that does not exist, or a zone other than
  // GMT, UT, UTC or Z). Throws ZELTimeException when the date lies outside
  // 1970-01-01 .. 3000-12-31.
  static std::string GmtTime2Time(const std::string& gmtTime);
  // True when GmtTime2Time reads text as a date, false when it would fall
  // back to the current local time.
  static bool isGmtTime(const std::string& text);

  // The local IPv4 address the machine would use towards remoteIp (dotted
  // decimal): "" when there is no route, "0.0.0.0" when no address is found.
  static std::string getLocalIp(const std::string& remoteIp);

  // A whole number drawn evenly from min .. max - 1 (min when the two are
  // equal; min down to max + 1 when max is below min). Each thread draws from
  // a generator of its own, seeded once from the system's entropy: successive
  // calls are independent, and the runtime's rand() state is left alone.
  static long rangedRand(long min, long max);
};

}  // namespace zel

#endif  // ZELUTIL_COMMON_ZELCOMMONTOOL_H
