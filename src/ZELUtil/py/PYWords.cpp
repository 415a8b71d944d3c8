// PYWords: pinyin of text with each reading chosen from the words around it.
//
// One walk serves every form: it reads characters (GBK or UTF-8), finds each
// ideograph's reading (the longest word of the word trie starting there, else
// the character's reading in running text; or the table reading; or all of
// them) and writes readings and separators to a sink (a stack buffer appended
// to a std::string, or the caller's buffer). The hot case, GBK text with word
// readings, costs one table read per character; only characters that start
// some word walk the trie, and the trie holds only the words whose readings
// differ from the per-character ones, so most of those walks end at once.
#include <zelUtil/py/PYWords.h>

#include <algorithm>
#include <cstring>

#include "common/text/codepage.h"
#include "common/text/utf.h"
#include "py/PYLookup.h"
#include "py/PYToneTables.h"
#include "py/PYWordTables.h"

namespace zel {
namespace py {

namespace {

// Codes of the characters the walk reads: below 0x80 an ASCII byte, from
// 0x8000 a GBK double-byte code lead << 8 | trail (which may have no reading),
// kOther a character without a double-byte code. kOther's lead byte 0xFF
// lies outside every table, so it never reads.
constexpr unsigned kOther = 0xFFFF;

// GBK text: a byte from 0x80 up is a lead byte and takes the next byte as its
// trail byte, whatever it is; a lead byte at the very end pairs with a zero
// byte, as it would with a string's terminator, and so has no reading.
struct GbkText {
  static const unsigned char* next(const unsigned char* p, const unsigned char* end, unsigned& code) {
    const unsigned b = *p;
    if (b < 0x80) {
      code = b;
      return p + 1;
    }
    if (p + 1 == end) {
      code = b << 8;
      return end;
    }
    code = b << 8 | p[1];
    return p + 2;
  }
};

struct Utf8Text {
  static const unsigned char* next(const unsigned char* p, const unsigned char* end, unsigned& code) {
    const unsigned b = *p;
    if (b < 0x80) {
      code = b;
      return p + 1;
    }
    std::size_t used = 1;
    const unsigned cp = text::decodeUtf8(p, static_cast<std::size_t>(end - p), &used);
    const unsigned gbk = cp < 0x10000 && cp != text::kReplacementChar ? text::gbkCodeOf(cp) : 0;
    code = gbk >= 0x100 ? gbk : kOther;
    return p + used;
  }
};

inline bool isDropped(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

inline bool isSpecialRow(unsigned lead) {
  return lead == kNumeralRow || lead == kFullWidthRow || lead == kGreekRow;
}

// Position of a code in the tables shaped like the reading matrix, or -1.
inline long matrixPosition(unsigned code) {
  const unsigned lead = code >> 8, trail = code & 0xFF;
  if (lead - kLeadFirst > kLeadLast - kLeadFirst || trail - kTrailFirst > kTrailLast - kTrailFirst) {
    return -1;
  }
  return static_cast<long>((lead - kLeadFirst) * kMatrixColumns + (trail - kTrailFirst));
}

inline Reading syllable(unsigned index) { return {kSyllables[index], kSyllableLengths[index]}; }

// The two word tries: the toneless one and the toned one.
struct WordTrie {
  static const std::uint16_t* codes() { return kWordNodeCode; }
  static const std::uint32_t* children() { return kWordNodeChildren; }
  static unsigned readings(unsigned node) { return kWordNodeReadings[node]; }
  static bool mayStart(unsigned first, unsigned second) { return mayStartWord(first, second); }
};
struct TonedTrie {
  static const std::uint16_t* codes() { return kToneNodeCode; }
  static const std::uint32_t* children() { return kToneNodeChildren; }
  static unsigned readings(unsigned node) { return kToneNodeReadings[node]; }
  static bool mayStart(unsigned first, unsigned second) { return mayStartTonedWord(first, second); }
};

// The longest word of the trie that starts with the character whose node is
// node and goes on at q. Returns the offset of its readings in the trie's
// reading pool (0: no word longer than the character itself) and sets wordEnd
// and chars.
template <class Text, class Trie>
unsigned longestWord(unsigned node, const unsigned char* q, const unsigned char* end,
                     const unsigned char*& wordEnd, unsigned& chars) {
  unsigned best = 0;
  const std::uint16_t* codes = Trie::codes();
  for (unsigned depth = 2; depth <= kMaxWord && q < end; ++depth) {
    const std::uint16_t* first = codes + Trie::children()[node];
    const std::uint16_t* last = codes + Trie::children()[node + 1];
    if (first == last) break;
    unsigned code;
    const unsigned char* r = Text::next(q, end, code);
    if (depth == 2 && !Trie::mayStart(codes[node], code)) break;
    const std::uint16_t* child = std::lower_bound(first, last, code);
    if (child == last || *child != code) break;
    node = static_cast<unsigned>(child - codes);
    q = r;
    if (Trie::readings(node) != 0) {
      best = Trie::readings(node);
      wordEnd = q;
      chars = depth;
    }
  }
  return best;
}

// ---- spellings other than the stored one ------------------------------------

// Appends a letter of a respelled reading: in UTF-8, or for GBK text in GBK,
// which holds the marked vowels, u-umlaut and the marked n's (A8A1-A8BF); a
// letter it lacks (a combining mark) becomes '?'.
inline char* putLetter(char* d, unsigned cp, bool gbk) {
  if (cp < 0x80) {
    *d++ = static_cast<char>(cp);
  } else if (!gbk) {
    d += text::encodeUtf8(cp, d);
  } else if (const unsigned code = text::gbkCodeOf(cp); code > 0xFF) {
    *d++ = static_cast<char>(code >> 8);
    *d++ = static_cast<char>(code & 0xFF);
  } else {
    *d++ = '?';
  }
  return d;
}

// The letter with a tone mark: vowels a e i o u and u-umlaut ('v'), tones 1-4.
unsigned markedVowel(char letter, unsigned tone) {
  static const unsigned short kMarked[6][4] = {
      {0x0101, 0x00E1, 0x01CE, 0x00E0},  // a
      {0x0113, 0x00E9, 0x011B, 0x00E8},  // e
      {0x012B, 0x00ED, 0x01D0, 0x00EC},  // i
      {0x014D, 0x00F3, 0x01D2, 0x00F2},  // o
      {0x016B, 0x00FA, 0x01D4, 0x00F9},  // u
      {0x01D6, 0x01D8, 0x01DA, 0x01DC},  // u-umlaut
  };
  const char* vowels = "aeiouv";
  return kMarked[std::strchr(vowels, letter) - vowels][tone - 1];
}

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'v'; }

// Writes the syllable of the 8-byte field f (length letters) as options ask:
// u-umlaut as 'v' (kUmlautV) or as "ü" (kUmlautU, tones), the tone as a mark
// (kToneMarks) or a digit after it (kToneNumbers); tone 0 writes none. The
// stored spelling writes u-umlaut as 'v', except "lue" and "nue". Returns the
// bytes written to out, which holds at least 24.
std::size_t spell(const char* f, unsigned length, unsigned tone, unsigned options, bool gbk, char* out) {
  char letters[kFieldSize];
  std::memcpy(letters, f, kFieldSize);
  // Where the stored spelling hides a u-umlaut: l/n + "ue" stands for "üe".
  const bool ln = length >= 2 && (letters[0] == 'l' || letters[0] == 'n');
  if (ln && length == 3 && letters[1] == 'u' && letters[2] == 'e') letters[1] = 'v';
  const bool marks = (options & PYWords::kToneMarks) != 0 && tone >= 1 && tone <= 4;
  const bool umlautAsV = (options & PYWords::kUmlautV) != 0 && !marks;
  // The mark goes on a or e, on the o of "ou", else on the last vowel; a
  // syllable without a vowel (m, n, ng, hm, hng) carries it on its m or n.
  int mark = -1;
  if (marks) {
    for (unsigned k = 0; k < length && mark < 0; ++k) {
      if (letters[k] == 'a' || letters[k] == 'e') mark = static_cast<int>(k);
    }
    for (unsigned k = 0; k + 1 < length && mark < 0; ++k) {
      if (letters[k] == 'o' && letters[k + 1] == 'u') mark = static_cast<int>(k);
    }
    for (unsigned k = length; k-- > 0 && mark < 0;) {
      if (isVowel(letters[k])) mark = static_cast<int>(k);
    }
    for (unsigned k = 0; k < length && mark < 0; ++k) {
      if (letters[k] == 'm' || letters[k] == 'n') mark = static_cast<int>(k);
    }
  }
  char* d = out;
  for (unsigned k = 0; k < length; ++k) {
    const char c = letters[k];
    const bool umlaut = c == 'v' && k == 1 && ln;
    if (static_cast<int>(k) == mark) {
      if (isVowel(c)) {
        d = putLetter(d, markedVowel(umlaut ? 'v' : c, tone), gbk);
      } else {
        // m and n: the precomposed letters where Unicode has them, else a
        // combining mark.
        static const unsigned short kN[4] = {0, 0x0144, 0x0148, 0x01F9};
        if (c == 'n' && tone > 1) {
          d = putLetter(d, kN[tone - 1], gbk);
        } else if (c == 'm' && tone == 2) {
          d = putLetter(d, 0x1E3F, gbk);
        } else {
          static const unsigned short kCombining[4] = {0x0304, 0x0301, 0x030C, 0x0300};
          *d++ = c;
          d = putLetter(d, kCombining[tone - 1], gbk);
        }
      }
    } else if (umlaut && !umlautAsV) {
      d = putLetter(d, 0x00FC, gbk);
    } else {
      *d++ = c;
    }
  }
  if ((options & PYWords::kToneNumbers) != 0 && tone >= 1 && tone <= 5) *d++ = static_cast<char>('0' + tone);
  return static_cast<std::size_t>(d - out);
}

// Whether a reading in the stored spelling needs spell() under options
// without tones: only readings with a u-umlaut, and only when asked.
inline bool hasUmlaut(const char* f, unsigned length) {
  if (length < 2 || (f[0] != 'l' && f[0] != 'n')) return false;
  return f[1] == 'v' || (length == 3 && f[1] == 'u' && f[2] == 'e');
}

// Output into a stack buffer appended to a std::string.
class StringSink {
 public:
  explicit StringSink(std::string& result) : result_(result) {}
  ~StringSink() { flush(); }

  // Writes the reading whose 8-byte field is f (one 8-byte move).
  void field(const char* f, unsigned length) {
    if (p_ > buffer_ + kBufferSize - kFieldSize) flush();
    std::memcpy(p_, f, kFieldSize);
    p_ += length;
  }
  void byte(char c) {
    if (p_ == buffer_ + kBufferSize) flush();
    *p_++ = c;
  }
  void bytes(const char* s, std::size_t n) {
    if (n > static_cast<std::size_t>(buffer_ + kBufferSize - p_)) {
      flush();
      if (n > kBufferSize / 2) {
        result_.append(s, n);
        return;
      }
    }
    std::memcpy(p_, s, n);
    p_ += n;
  }

 private:
  static constexpr std::size_t kBufferSize = 16384;
  void flush() {
    result_.append(buffer_, static_cast<std::size_t>(p_ - buffer_));
    p_ = buffer_;
  }
  std::string& result_;
  char buffer_[kBufferSize];
  char* p_ = buffer_;
};

// Output into the caller's buffer: what fits is written, everything counted.
class BufferSink {
 public:
  BufferSink(char* out, std::size_t outSize) : out_(out), room_(outSize > 0 ? outSize - 1 : 0) {}

  void field(const char* f, unsigned length) {
    if (total_ <= room_ && room_ - total_ >= kFieldSize) {
      std::memcpy(out_ + total_, f, kFieldSize);
      total_ += length;
    } else {
      bytes(f, length);
    }
  }
  void byte(char c) {
    if (total_ < room_) out_[total_] = c;
    ++total_;
  }
  void bytes(const char* s, std::size_t n) {
    if (total_ < room_) std::memcpy(out_ + total_, s, std::min(n, room_ - total_));
    total_ += n;
  }
  std::size_t finish(std::size_t outSize) {
    if (outSize > 0) out_[std::min(total_, room_)] = 0;
    return total_;
  }

 private:
  char* out_;
  std::size_t room_;
  std::size_t total_ = 0;
};

enum class Choice { kWords, kTable, kAll, kToned };

struct Layout {
  const char* sep;
  std::size_t sepLength;
  bool keepText;
  bool spaceLatin;        // a blank between a reading and a Latin letter or digit
  unsigned spelling;      // the options that change how a reading is written
  bool gbk;               // the text, and so the letters written, are GBK
};

inline bool isLatin(unsigned c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Writes readings and whatever lies between them under one layout: either
// GetFullPy's (the separator after every character kept, white space
// dropped) or the text-keeping one (text copied, the separator only between
// two readings in a row).
template <class Sink, bool kInitials>
class Writer {
 public:
  Writer(Sink& sink, const Layout& layout) : sink_(sink), layout_(layout) {}

  void reading(Reading r) {
    before();
    put(r);
    after();
  }
  // A toned reading (syllable index and tone, as the toned tables hold it).
  void toned(unsigned value) {
    before();
    const Reading r = syllable(value & ((1u << kToneShift) - 1));
    if (kInitials) {
      sink_.byte(r.field[0]);
    } else {
      char spelled[24];
      sink_.bytes(spelled, spell(r.field, r.length, value >> kToneShift, layout_.spelling, layout_.gbk, spelled));
    }
    after();
  }
  // Every reading of a character, joined by '/' (initials: each first letter once).
  void readings(const std::uint16_t* list, unsigned count) {
    before();
    char initials[16];
    unsigned written = 0;
    for (unsigned k = 0; k < count; ++k) {
      const Reading r = syllable(list[k]);
      if (kInitials) {
        if (std::memchr(initials, r.field[0], written) != nullptr) continue;
        initials[written] = r.field[0];
      }
      if (written++ > 0) sink_.byte('/');
      put(r);
    }
    after();
  }
  // A character without a reading, whose bytes are [begin, end).
  void noReading(const unsigned char* begin, const unsigned char* end) {
    if (layout_.keepText) {
      sink_.bytes(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    } else {
      separator();
    }
    lastWasReading_ = false;
    lastWasLatin_ = false;
  }
  void ascii(unsigned c) {
    if (!layout_.keepText && isDropped(c)) return;
    const bool latin = layout_.spaceLatin && isLatin(c);
    if (latin && lastWasReading_) sink_.byte(' ');
    sink_.byte(static_cast<char>(c));
    if (!layout_.keepText) separator();
    lastWasReading_ = false;
    lastWasLatin_ = latin;
  }

 private:
  void before() {
    if (layout_.keepText && lastWasReading_) separator();
    if (lastWasLatin_) sink_.byte(' ');
  }
  void after() {
    if (!layout_.keepText) separator();
    lastWasReading_ = true;
    lastWasLatin_ = false;
  }
  void put(Reading r) {
    if (kInitials) {
      sink_.byte(r.field[0]);
    } else if (layout_.spelling != 0 && hasUmlaut(r.field, r.length)) {
      char spelled[24];
      sink_.bytes(spelled, spell(r.field, r.length, 0, layout_.spelling, layout_.gbk, spelled));
    } else {
      sink_.field(r.field, r.length);
    }
  }
  void separator() {
    if (layout_.sepLength == 1) {
      sink_.byte(*layout_.sep);
    } else if (layout_.sepLength != 0) {
      sink_.bytes(layout_.sep, layout_.sepLength);
    }
  }

  Sink& sink_;
  const Layout& layout_;
  bool lastWasReading_ = false;
  bool lastWasLatin_ = false;  // only set under spaceLatin
};

template <class Text, class Sink, bool kInitials>
void walk(const unsigned char* p, const unsigned char* end, Sink& sink, const Layout& layout, Choice choice) {
  Writer<Sink, kInitials> w(sink, layout);
  while (p < end) {
    unsigned code;
    const unsigned char* q = Text::next(p, end, code);
    if (code < 0x80) {
      w.ascii(code);
      p = q;
      continue;
    }
    const unsigned lead = code >> 8, trail = code & 0xFF;
    const long pos = isSpecialRow(lead) ? -1 : matrixPosition(code);
    Reading r = kNoReading;
    if (pos < 0) {
      r = lookup(lead, trail);  // special rows and codes outside the tables
    } else if (choice == Choice::kWords) {
      const std::uint32_t entry = kWordEntry[pos];
      const unsigned node = entry >> kWordNodeShift;
      if (node != 0) {
        const unsigned char* wordEnd;
        unsigned chars;
        const unsigned word = longestWord<Text, WordTrie>(node, q, end, wordEnd, chars);
        if (word != 0) {
          for (unsigned k = 0; k < chars; ++k) w.reading(syllable(kWordReadings[word + k]));
          p = wordEnd;
          continue;
        }
      }
      r = syllable(entry & kWordSyllableMask);
    } else if (choice == Choice::kToned) {
      const std::uint32_t entry = kToneEntry[pos];
      const unsigned node = entry >> kToneNodeShift;
      if (node != 0) {
        const unsigned char* wordEnd;
        unsigned chars;
        const unsigned word = longestWord<Text, TonedTrie>(node, q, end, wordEnd, chars);
        if (word != 0) {
          for (unsigned k = 0; k < chars; ++k) w.toned(kToneWordReadings[word + k]);
          p = wordEnd;
          continue;
        }
      }
      if ((entry & kWordSyllableMask) != 0) {
        w.toned(entry & kTonedMask);
        p = q;
        continue;
      }
    } else if (choice == Choice::kTable) {
      r = lookup(lead, trail);
    } else {
      const std::uint32_t index = kEveryReadingIndex[pos];
      if ((index & 0xF) != 0) {
        w.readings(kEveryReading + (index >> 4), index & 0xF);
        p = q;
        continue;
      }
    }
    if (r.length != 0) {
      w.reading(r);
    } else {
      w.noReading(p, q);
    }
    p = q;
  }
}

template <class Sink>
void convert(const char* text, std::size_t length, Sink& sink, const char* separator, unsigned options) {
  const bool keepText = (options & PYWords::kKeepText) != 0;
  const Layout layout = {separator, separator != nullptr ? std::strlen(separator) : 0, keepText,
                         keepText && (options & PYWords::kSpaceLatin) != 0,
                         options & (PYWords::kToneMarks | PYWords::kToneNumbers | PYWords::kUmlautU |
                                    PYWords::kUmlautV),
                         (options & PYWords::kUtf8) == 0};
  const bool tones = (options & (PYWords::kToneMarks | PYWords::kToneNumbers)) != 0;
  const Choice choice = (options & PYWords::kAllReadings) != 0     ? Choice::kAll
                        : (options & PYWords::kTableReadings) != 0 ? Choice::kTable
                        : tones                                    ? Choice::kToned
                                                                   : Choice::kWords;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + length;
  const bool initials = (options & PYWords::kInitials) != 0;
  if ((options & PYWords::kUtf8) != 0) {
    if (initials) {
      walk<Utf8Text, Sink, true>(p, end, sink, layout, choice);
    } else {
      walk<Utf8Text, Sink, false>(p, end, sink, layout, choice);
    }
  } else if (initials) {
    walk<GbkText, Sink, true>(p, end, sink, layout, choice);
  } else {
    walk<GbkText, Sink, false>(p, end, sink, layout, choice);
  }
}

std::string convertToString(const std::string& text, const char* separator, unsigned options) {
  std::string result;
  result.reserve(text.size() * 3);
  {
    StringSink sink(result);
    convert(text.data(), text.size(), sink, separator, options);
  }
  return result;
}

}  // namespace

std::string PYWords::GetFullPy(const std::string& text, const char* separator) {
  return convertToString(text, separator, 0);
}

std::string PYWords::GetPyHead(const std::string& text, const char* separator) {
  return convertToString(text, separator, kInitials);
}

std::string PYWords::GetFullPyWithTones(const std::string& text, const char* separator, bool numbers) {
  return convertToString(text, separator, numbers ? kToneNumbers : kToneMarks);
}

std::size_t PYWords::Convert(char* out, std::size_t outSize, const char* text, std::size_t length,
                             const char* separator, unsigned options) {
  BufferSink sink(out, outSize);
  if (text != nullptr) convert(text, length, sink, separator, options);
  return sink.finish(outSize);
}

int PYWords::GetAllHzPy(const char** readings, int capacity, const char* in) {
  if (in == nullptr) return 0;
  const unsigned lead = static_cast<unsigned char>(in[0]);
  const unsigned trail = static_cast<unsigned char>(in[1]);
  const long pos = isSpecialRow(lead) ? -1 : matrixPosition(lead << 8 | trail);
  if (pos < 0) {
    const Reading r = lookup(lead, trail);
    if (r.length == 0) return 0;
    if (capacity > 0) readings[0] = r.field;
    return 1;
  }
  const std::uint32_t index = kEveryReadingIndex[pos];
  const int count = static_cast<int>(index & 0xF);
  for (int k = 0; k < count && k < capacity; ++k) readings[k] = kSyllables[kEveryReading[(index >> 4) + k]];
  return count;
}

}  // namespace py
}  // namespace zel
