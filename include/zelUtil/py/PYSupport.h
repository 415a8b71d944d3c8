// Chinese pinyin: GBK text (code page 936) to its Latin-letter reading.
//
// Every GBK ideograph has one toneless, lower-case reading taken from a table
// built into the library; a few other double-byte characters read as well:
// full-width letters, digits and brackets read as the ASCII character they
// stand for, enclosed and Roman numerals as decimal digits, Greek letters as
// their transliteration. ASCII bytes pass through unchanged and white space is
// dropped. All tables are constant, so every member is reentrant.
#ifndef ZELUTIL_PY_PYSUPPORT_H
#define ZELUTIL_PY_PYSUPPORT_H

#include <zelUtil/zelExport.h>

#include <string>

namespace zel {
namespace py {

class ZEL_API PYSupport {
 public:
  PYSupport();
  ~PYSupport();
  PYSupport& operator=(const PYSupport&);

  // Reading of the double-byte character whose lead byte is at in (the trail
  // byte is the next byte). out must hold at least 8 bytes. Returns the length
  // of the reading (1 to 6) with out holding it as a terminated text, or 0
  // when the character has no reading (or in is null); then out[1] is zero but
  // out holds no reading, so callers go by the result, never by the buffer.
  static int GetHzPy(char* out, const char* in);

  // The full reading of every character of text. Bytes from 0x80 up start a
  // double-byte character; other bytes are copied, except blank, tab, CR, LF
  // and zero, which are dropped. separator (null or empty for none) follows
  // every character that was not dropped, readingless ones included, so a
  // non-empty result ends with it.
  static std::string GetFullPy(const std::string& text, const char* separator);

  // As GetFullPy, but only the first letter of each reading.
  static std::string GetPyHead(const std::string& text, const char* separator);
};

}  // namespace py
}  // namespace zel

#endif  // ZELUTIL_PY_PYSUPPORT_H
