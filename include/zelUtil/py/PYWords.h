// Chinese pinyin as readers expect it: each character read as the word it
// stands in reads, and every reading of a character for search keys.
//
// PYSupport gives every GBK ideograph one fixed reading, so a polyphone reads
// the same in every word (长 is always "zhang", 行 always "hang"). PYWords
// picks each character's reading from the longest word of a built-in word list
// that covers it (长城 "changcheng", 银行 "yinhang"), and otherwise from the
// reading the character has most often in words (长 alone reads "chang").
// It also lists all readings of a character. The built-in tables are constant
// and read-only, so every member is reentrant and none allocates, apart from
// the result of the std::string forms.
#ifndef ZELUTIL_PY_PYWORDS_H
#define ZELUTIL_PY_PYWORDS_H

#include <zelUtil/zelExport.h>

#include <cstddef>
#include <string>

namespace zel {
namespace py {

class ZEL_API PYWords {
 public:
  // Options of Convert, to be combined with |.
  enum Option : unsigned {
    kInitials = 1u << 0,       // only the first letter of each reading
    kUtf8 = 1u << 1,           // text (and kept text) is UTF-8; otherwise GBK
    kKeepText = 1u << 2,       // see Convert
    kTableReadings = 1u << 3,  // each character's PYSupport::GetHzPy reading, no word choice
    kAllReadings = 1u << 4,    // every reading of each character, joined by '/'
    // Readings with their tones, chosen from words as without them (with
    // kTableReadings or kAllReadings the readings stay toneless): the tone
    // as a mark on its vowel (zhōng, lǜ, nüè; letters in the text's own
    // encoding, GBK or UTF-8), or as a digit after the
    // reading, 5 for the neutral tone (zhong1, de5). A reading whose tone
    // is not known is written without one.
    kToneMarks = 1u << 5,
    kToneNumbers = 1u << 6,
    // How u-umlaut is written. By default as the toneless readings always
    // were: 'v' (lv, nv) but "lue" and "nue"; with tones, and with kUmlautU,
    // as "ü" (lü, lüe); with kUmlautV as 'v' throughout (lv, lve), except
    // under a tone mark, which needs the "ü".
    kUmlautU = 1u << 7,
    kUmlautV = 1u << 8,
    // With kKeepText: a blank between a reading and a Latin letter or digit
    // next to it (Hello中国 "Hello zhongguo").
    kSpaceLatin = 1u << 9,
  };

  // Word-aware GetFullPy and GetPyHead of PYSupport: the same walk over GBK
  // text, the same white-space and separator rules (separator, null or empty
  // for none, after every character kept, readingless ones included), only
  // the readings of ideographs are chosen from words.
  static std::string GetFullPy(const std::string& text, const char* separator);
  static std::string GetPyHead(const std::string& text, const char* separator);

  // GetFullPy with each reading's tone: as a mark on its vowel (zhōng guó,
  // the marked letters in GBK like the text) or, with numbers, as a digit
  // after it (zhong1 guo2, 5 for the neutral tone). u-umlaut is written "ü"
  // (lǜ, lü4).
  static std::string GetFullPyWithTones(const std::string& text, const char* separator, bool numbers = false);

  // The conversion with options, into the caller's buffer out of outSize
  // bytes: writes the first min(n, outSize - 1) bytes of the result and a
  // terminator (nothing when outSize is 0) and returns n, the length of the
  // whole result. A result not smaller than outSize means the buffer was too
  // small; call again with n + 1 bytes. Bytes after the terminator are left
  // unspecified. out may be null when outSize is 0, to learn the length.
  //
  // Without kKeepText the layout is GetFullPy's. With kKeepText, text that has
  // no reading (ASCII, white space, punctuation, characters GBK cannot hold
  // in UTF-8 input) is copied unchanged, and the separator goes only between
  // two readings that follow each other directly. In UTF-8 text, a malformed
  // byte sequence counts as one character without a reading.
  static std::size_t Convert(char* out, std::size_t outSize, const char* text, std::size_t length,
                             const char* separator, unsigned options);

  // Every Mandarin reading of the GBK character whose lead byte is at in, in
  // the spelling of GetHzPy: first the GetHzPy reading, then the reading the
  // character takes on its own in running text, then the others. Stores
  // pointers to the readings (terminated texts in read-only memory, valid for
  // the life of the program) in readings[0..capacity) and returns how many the
  // character has, 0 for none or a null in; a result above capacity means
  // the array was too small and only the first capacity were stored. No
  // character has more than 15.
  static int GetAllHzPy(const char** readings, int capacity, const char* in);
};

}  // namespace py
}  // namespace zel

#endif  // ZELUTIL_PY_PYWORDS_H
