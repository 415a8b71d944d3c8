// "zel pinyin": Chinese text to pinyin, in full or as initials, toneless or
// with tones.
//
// Text comes from the arguments (joined by blanks) or, without any, from
// standard input line by line; it is UTF-8, or raw GBK with --gbk. Each input
// line gives one output line. Every character's reading is chosen from the
// word it stands in (PYWords); --chars asks for the fixed per-character table
// readings instead and --all for every reading. Text without a reading is
// copied unchanged, in the input's encoding, and the separator goes only
// between two readings in a row. GBK never uses a line feed as a trail byte,
// so splitting raw GBK on line feeds keeps every character whole.
//
// Standard input is read in large blocks and the output gathered in a buffer
// written when it fills, so a file of many short lines costs a few system
// calls per megabyte, not one per line.
#include <zelUtil/py/PYWords.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"

namespace zelcli {
namespace {

using zel::py::PYWords;

void help(std::ostream& out) {
  out << "usage: zel pinyin [--tone | --tone-num] [--v] [--initials] [--chars | --all] [--sep S] [TEXT...]\n"
         "       zel pinyin [options] --gbk < FILE\n\n"
         "Writes the pinyin of Chinese text: the TEXT arguments, joined by blanks, as\n"
         "one line, or else each line of standard input. Text is UTF-8 unless --gbk\n"
         "says standard input is GBK (code page 936); UTF-8 input that is not valid\n"
         "UTF-8 stops with exit status 1 and its byte offset. Each character reads as\n"
         "in the word it stands in (长城 changcheng, 银行 yinhang). Text that is not\n"
         "Chinese is copied unchanged, blanks included.\n\n"
         "  --tone      tone marks: zhōng guó, lǜ\n"
         "  --tone-num  the tone as a digit after each reading, 5 for the neutral\n"
         "              tone: zhong1 guo2, de5\n"
         "  --v         write ü as v (lv, lve; lv4 with --tone-num); without it ü is\n"
         "              written ü (lü, lüe); tone marks always need the ü\n"
         "  --initials  only the first letter of each reading\n"
         "  --chars     each character's fixed reading, whatever the word around it\n"
         "              (toneless)\n"
         "  --all       every reading of each character, joined by '/' (toneless);\n"
         "              the separator is a blank unless --sep says otherwise\n"
         "  --sep S     write S between two readings that follow each other, and a\n"
         "              blank between a reading and Latin text next to it\n"
         "              (Hello中国 \"Hello zhong guo\" with --sep ' ')\n"
         "  --gbk       read raw GBK bytes from standard input (and write GBK text)\n";
}

struct Options {
  unsigned flags = PYWords::kKeepText | PYWords::kUtf8 | PYWords::kUmlautU;
  bool hasSeparator = false;
  std::string separator;
  std::vector<std::string> texts;
};

// Parses args into options; returns kExitOk or the usage error's exit code.
int parse(const std::vector<std::string>& args, Options& o) {
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
      o.texts.push_back(a);
    } else if (a == "--") {
      optionsDone = true;
    } else if (a == "--initials") {
      o.flags |= PYWords::kInitials;
    } else if (a == "--chars") {
      o.flags |= PYWords::kTableReadings;
    } else if (a == "--all") {
      o.flags |= PYWords::kAllReadings;
    } else if (a == "--tone") {
      o.flags |= PYWords::kToneMarks;
    } else if (a == "--tone-num") {
      o.flags |= PYWords::kToneNumbers;
    } else if (a == "--v") {
      o.flags = (o.flags & ~PYWords::kUmlautU) | PYWords::kUmlautV;
    } else if (a == "--gbk") {
      o.flags &= ~PYWords::kUtf8;
    } else if (a == "--sep") {
      if (i + 1 >= args.size()) return usageError("pinyin", "--sep needs a value");
      o.hasSeparator = true;
      o.separator = args[++i];
    } else if (a.compare(0, 6, "--sep=") == 0) {
      o.hasSeparator = true;
      o.separator = a.substr(6);
    } else {
      return usageError("pinyin", "unknown option '" + a + "'");
    }
  }
  if ((o.flags & PYWords::kTableReadings) != 0 && (o.flags & PYWords::kAllReadings) != 0) {
    return usageError("pinyin", "--chars and --all exclude each other");
  }
  const unsigned tones = PYWords::kToneMarks | PYWords::kToneNumbers;
  if ((o.flags & tones) == tones) return usageError("pinyin", "--tone and --tone-num exclude each other");
  if ((o.flags & tones) != 0 && (o.flags & (PYWords::kTableReadings | PYWords::kAllReadings)) != 0) {
    return usageError("pinyin", "--chars and --all give toneless readings; leave out --tone");
  }
  // Lists of readings run together without one.
  if ((o.flags & PYWords::kAllReadings) != 0 && !o.hasSeparator) o.separator = " ";
  if (o.hasSeparator && !o.separator.empty()) o.flags |= PYWords::kSpaceLatin;
  if ((o.flags & PYWords::kUtf8) == 0 && !o.texts.empty()) {
    return usageError("pinyin", "--gbk reads standard input and takes no TEXT");
  }
  return kExitOk;
}

// The offset of the first byte of s[0..n) that does not begin a well-formed
// UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF), or
// n when all of it is well-formed.
std::size_t firstInvalidUtf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (n - i <= need) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k <= need; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += need + 1;
  }
  return n;
}

// Standard output through one large buffer.
class Output {
 public:
  Output() { buffer_.reserve(kFlushAt + 4096); }
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for n bytes after what has been committed (a later call replaces
  // the room of an earlier one); commit(k) keeps the first k of them.
  char* reserve(std::size_t n) {
    buffer_.resize(committed_ + n);
    return &buffer_[committed_];
  }
  void commit(std::size_t n) {
    committed_ += n;
    buffer_.resize(committed_);
    if (committed_ >= kFlushAt) flush();
  }
  bool flush() {
    if (committed_ != 0 && ok_) ok_ = std::fwrite(buffer_.data(), 1, committed_, stdout) == committed_;
    buffer_.clear();
    committed_ = 0;
    return ok_ && std::fflush(stdout) == 0;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string buffer_;
  std::size_t committed_ = 0;
  bool ok_ = true;
};

// Converts one line (without its line feed) and adds it to the output.
void convert(const char* text, std::size_t length, const Options& o, Output& out) {
  std::size_t room = length * (4 + o.separator.size()) + 24;
  char* dst = out.reserve(room + 1);
  std::size_t n = PYWords::Convert(dst, room + 1, text, length, o.separator.c_str(), o.flags);
  if (n > room) {
    room = n;
    dst = out.reserve(room + 1);
    n = PYWords::Convert(dst, room + 1, text, length, o.separator.c_str(), o.flags);
  }
  dst[n] = '\n';
  out.commit(n + 1);
}

bool badInput(const char* text, std::size_t length, std::size_t offset, const Options& o) {
  if ((o.flags & PYWords::kUtf8) == 0) return false;
  const std::size_t bad = firstInvalidUtf8(reinterpret_cast<const unsigned char*>(text), length);
  if (bad == length) return false;
  std::cerr << "zel pinyin: invalid UTF-8 input at byte offset " << offset + bad
            << " (GBK text needs --gbk; \"zel conv\" converts other encodings)\n";
  return true;
}

int run(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = parse(args, o); rc != kExitOk) return rc;
  Output out;

  if (!o.texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < o.texts.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += o.texts[i];
    }
    if (badInput(joined.data(), joined.size(), 0, o)) return kExitFailure;
    convert(joined.data(), joined.size(), o, out);
    return out.flush() ? kExitOk : kExitFailure;
  }

  // Whole lines are taken from the block; a line the block cuts waits for the next.
  std::vector<char> block(1 << 20);
  std::size_t held = 0;      // bytes at the start of block not yet converted
  std::size_t offset = 0;    // of block[0] in the input
  for (;;) {
    if (held == block.size()) block.resize(block.size() * 2);  // one very long line
    const std::size_t got = std::fread(block.data() + held, 1, block.size() - held, stdin);
    if (got == 0 && std::ferror(stdin)) {
      std::cerr << "zel pinyin: error reading standard input: " << std::strerror(errno) << '\n';
      return kExitFailure;
    }
    const bool atEnd = got == 0;
    const std::size_t have = held + got;
    std::size_t start = 0;
    for (;;) {
      const void* nl = std::memchr(block.data() + start, '\n', have - start);
      if (nl == nullptr) break;
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - block.data());
      if (badInput(block.data() + start, end - start, offset + start, o)) return kExitFailure;
      convert(block.data() + start, end - start, o, out);
      start = end + 1;
    }
    if (atEnd) {
      if (start < have) {
        if (badInput(block.data() + start, have - start, offset + start, o)) return kExitFailure;
        convert(block.data() + start, have - start, o, out);
      }
      break;
    }
    std::memmove(block.data(), block.data() + start, have - start);
    held = have - start;
    offset += start;
  }
  return out.flush() ? kExitOk : kExitFailure;
}

const CommandRegistrar reg({"pinyin", "Chinese text to pinyin (full or initials, with or without tones)", help, run});

}  // namespace
}  // namespace zelcli
