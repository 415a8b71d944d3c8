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

// The longest word of the trie that starts with the character whose node is
// node and goes on at q. Returns the offset of its readings in kWordReadings
// (0: no word longer than the character itself) and sets wordEnd and chars.
template <class Text>
unsigned longestWord(unsigned node, const unsigned char* q, const unsigned char* end,
                     const unsigned char*& wordEnd, unsigned& chars) {
  unsigned best = 0;
  for (unsigned depth = 2; depth <= kMaxWord && q < end; ++depth) {
    const std::uint16_t* first = kWordNodeCode + kWordNodeChildren[node];
    const std::uint16_t* last = kWordNodeCode + kWordNodeChildren[node + 1];
    if (first == last) break;
    unsigned code;
    const unsigned char* r = Text::next(q, end, code);
    if (depth == 2 && !mayStartWord(kWordNodeCode[node], code)) break;
    const std::uint16_t* child = std::lower_bound(first, last, code);
    if (child == last || *child != code) break;
    node = static_cast<unsigned>(child - kWordNodeCode);
    q = r;
    if (kWordNodeReadings[node] != 0) {
      best = kWordNodeReadings[node];
      wordEnd = q;
      chars = depth;
    }
  }
  return best;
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

enum class Choice { kWords, kTable, kAll };

struct Layout {
  const char* sep;
  std::size_t sepLength;
  bool keepText;
};

// Writes readings and whatever lies between them under one layout: either
// GetFullPy's (the separator after every character kept, white space
// dropped) or the text-keeping one (text copied, the separator only between
// two readings in a row).
template <class Sink, bool kInitials>
class Writer {
 public:
  Writer(Sink& sink, const Layout& layout) : sink_(sink), layout_(layout) {}

  void reading(Reading r) {
    if (layout_.keepText && lastWasReading_) separator();
    put(r);
    if (!layout_.keepText) separator();
    lastWasReading_ = true;
  }
  // Every reading of a character, joined by '/' (initials: each first letter once).
  void readings(const std::uint16_t* list, unsigned count) {
    if (layout_.keepText && lastWasReading_) separator();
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
    if (!layout_.keepText) separator();
    lastWasReading_ = true;
  }
  // A character without a reading, whose bytes are [begin, end).
  void noReading(const unsigned char* begin, const unsigned char* end) {
    if (layout_.keepText) {
      sink_.bytes(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    } else {
      separator();
    }
    lastWasReading_ = false;
  }
  void ascii(unsigned c) {
    if (!layout_.keepText && isDropped(c)) return;
    sink_.byte(static_cast<char>(c));
    if (!layout_.keepText) separator();
    lastWasReading_ = false;
  }

 private:
  void put(Reading r) {
    if (kInitials) {
      sink_.byte(r.field[0]);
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
        const unsigned word = longestWord<Text>(node, q, end, wordEnd, chars);
        if (word != 0) {
          for (unsigned k = 0; k < chars; ++k) w.reading(syllable(kWordReadings[word + k]));
          p = wordEnd;
          continue;
        }
      }
      r = syllable(entry & kWordSyllableMask);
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
  const Layout layout = {separator, separator != nullptr ? std::strlen(separator) : 0,
                         (options & PYWords::kKeepText) != 0};
  const Choice choice = (options & PYWords::kAllReadings) != 0     ? Choice::kAll
                        : (options & PYWords::kTableReadings) != 0 ? Choice::kTable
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
