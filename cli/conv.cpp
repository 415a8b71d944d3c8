// "zel conv": converts text between GBK (code page 936), GB18030, GB2312, Big5,
// UTF-8 and UTF-16, in the manner of iconv: -f/-t with the usual names in any
// case (UTF-8 when not given), -l to list them, files or
// standard input, -o for an output file, and a conversion that would lose a
// character stops with exit status 1 at the first one, naming its offset,
// unless -c drops such characters or --replace substitutes them.
//
// Input is read in pieces and handed to the library's streaming converter,
// which takes whole characters only, so memory stays flat for any input. A
// piece converts in one call; only a piece in which something would be lost
// is walked character by character, to find the offset or to drop just the
// characters concerned.
#include <zelUtil/common/ZELTextConvert.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cliutil.h"
#include "command.h"
#include "output.h"

namespace zelcli {
namespace {

// kUtf16 reads a byte-order mark to learn the byte order (little-endian
// without one) and writes little-endian after a mark, as iconv does.
enum class Encoding { kGbk, kUtf8, kUtf16, kUtf16le, kUtf16be, kGb18030, kGb2312, kBig5 };

const char* displayName(Encoding e) {
  switch (e) {
    case Encoding::kGbk: return "GBK";
    case Encoding::kGb18030: return "GB18030";
    case Encoding::kGb2312: return "GB2312";
    case Encoding::kBig5: return "BIG5";
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf16: return "UTF-16";
    case Encoding::kUtf16le: return "UTF-16LE";
    case Encoding::kUtf16be: return "UTF-16BE";
  }
  return "";
}

enum class Lossy { kStop, kDrop, kReplace };

// The names each encoding answers to, compared without regard to case, '-',
// '_' or blanks; the first is the one -l shows first.
const struct {
  Encoding encoding;
  const char* names[6];
} kEncodingNames[] = {
    {Encoding::kUtf8, {"UTF-8", "UTF8"}},
    {Encoding::kUtf16, {"UTF-16", "UTF16"}},
    {Encoding::kUtf16le, {"UTF-16LE", "UTF16LE"}},
    {Encoding::kUtf16be, {"UTF-16BE", "UTF16BE"}},
    {Encoding::kGbk, {"GBK", "CP936", "WINDOWS-936", "MS936", "936"}},
    {Encoding::kGb18030, {"GB18030"}},
    {Encoding::kGb2312, {"GB2312", "EUC-CN", "EUCCN", "CSGB2312"}},
    {Encoding::kBig5, {"BIG5", "BIG-5", "CN-BIG5", "CSBIG5"}},
};

std::string nameKey(const std::string& name) {
  std::string key;
  for (const char c : name) {
    if (c != '-' && c != '_' && c != ' ') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// Encoding names without regard to case, '-' or '_'.
bool parseEncoding(const std::string& name, Encoding& e, Lossy* lossy) {
  std::string suffix;
  const size_t slashes = name.find("//");
  const std::string key = nameKey(name.substr(0, slashes));
  if (slashes != std::string::npos) {
    // iconv's suffixes on the target: //IGNORE drops, //TRANSLIT substitutes.
    for (size_t i = slashes + 2; i < name.size(); ++i)
      suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (lossy == nullptr || (suffix != "IGNORE" && suffix != "TRANSLIT")) return false;
    *lossy = suffix == "IGNORE" ? Lossy::kDrop : Lossy::kReplace;
  }
  for (const auto& entry : kEncodingNames) {
    for (const char* n : entry.names) {
      if (n != nullptr && key == nameKey(n)) {
        e = entry.encoding;
        return true;
      }
    }
  }
  return false;
}

// "zel conv -l": every encoding with its other names, one a line.
void listEncodings(std::ostream& out) {
  for (const auto& entry : kEncodingNames) {
    for (size_t k = 0; k < 6 && entry.names[k] != nullptr; ++k) out << (k > 0 ? " " : "") << entry.names[k];
    out << '\n';
  }
}

void help(std::ostream& out) {
  out << "usage: zel conv [-f FROM] [-t TO] [-c | --replace] [-o OUTPUT] [FILE...]\n"
         "       zel conv -l\n\n"
         "Converts the FILEs (standard input without any, or for \"-\") from FROM to TO and\n"
         "writes the result to standard output, or to OUTPUT (written whole, then put in\n"
         "place: a failed conversion leaves OUTPUT as it was; a device or a FIFO is\n"
         "written through, a link's target is replaced). --from and --to are the\n"
         "same as -f and -t; either is UTF-8 when not given. -l (--list) lists the\n"
         "encodings.\n\n"
         "Encodings, in any case: UTF-8 (UTF8); GBK (CP936, windows-936); GB18030, which\n"
         "holds every character; GB2312 (EUC-CN), only the characters of GB 2312; BIG5;\n"
         "UTF-16LE, UTF-16BE; UTF-16, which reads a byte-order mark (little-endian\n"
         "without one) and writes one. A mark at the start of UTF-8 or UTF-16 input is\n"
         "no character and is not converted. GB18030, GB2312 and BIG5 map as iconv does.\n\n"
         "A byte sequence that is not valid in FROM, or a character that TO cannot hold,\n"
         "stops the conversion with exit status 1 and its byte offset in the input:\n"
         "  -c          drop such characters instead (also TO//IGNORE)\n"
         "  --replace   substitute them: '?' in a code page, U+FFFD otherwise (also\n"
         "              TO//TRANSLIT)\n";
}

// ---- the conversion, through the library's streaming converter -------------------

using zel::ZELTextEncoding;

// UTF-16 reaches the converter as little-endian bytes; big-endian text has
// its byte pairs swapped on the way in and out.
ZELTextEncoding libraryEncoding(Encoding e) {
  switch (e) {
    case Encoding::kGbk: return ZELTextEncoding::GBK;
    case Encoding::kGb18030: return ZELTextEncoding::GB18030;
    case Encoding::kGb2312: return ZELTextEncoding::GB2312;
    case Encoding::kBig5: return ZELTextEncoding::BIG5;
    case Encoding::kUtf8: return ZELTextEncoding::UTF8;
    default: return ZELTextEncoding::UTF16LE;
  }
}

void swapPairs(char* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

// One direction of conversion with its byte orders settled.
struct Direction {
  Encoding from, to;
  bool fromBig = false, toBig = false;
  Lossy lossy = Lossy::kStop;
};

enum class Outcome { kClean, kInvalid, kUnrepresentable };

// Where a conversion stopped for a character it would lose.
struct Loss {
  Outcome kind = Outcome::kClean;
  size_t offset = 0;  // of the character, in the piece
  unsigned codePoint = 0;
};

// Converts the whole characters at the start of in[0..n) (with final, all of
// it), appends the result and returns the bytes used. Under Lossy::kStop a
// character that would be lost ends the piece before it, described in loss.
size_t convertPiece(const char* in, size_t n, bool final, const Direction& d, std::string& out, Loss& loss) {
  const ZELTextEncoding from = libraryEncoding(d.from), to = libraryEncoding(d.to);
  std::string swapped;
  if (d.fromBig) {
    swapped.assign(in, n);
    swapPairs(&swapped[0], n);
    in = swapped.data();
  }
  const size_t mark = out.size();
  out.resize(mark + zel::ZELConvertTextBound(from, to, n));
  const zel::ZELTextConvertResult all = zel::ZELConvertText(from, in, n, to, &out[mark], out.size() - mark, final);
  out.resize(mark + all.outUsed);
  size_t used = all.inUsed;
  if (all.replaced && d.lossy != Lossy::kReplace) {
    // Something would be lost: one character at a time, to find it. Each
    // character is taken alone by letting it fill a one-unit UTF-16 output
    // (two for a surrogate pair), then converted on to the target.
    out.resize(mark);
    for (size_t i = 0; i < all.inUsed;) {
      unsigned short units[2];
      zel::ZELTextConvertResult one =
          zel::ZELConvertText(from, in + i, all.inUsed - i, ZELTextEncoding::UTF16, units, 1, true);
      if (one.inUsed == 0) one = zel::ZELConvertText(from, in + i, all.inUsed - i, ZELTextEncoding::UTF16, units, 2, true);
      char encoded[zel::kZELTextMaxCharUnits * 2];
      const zel::ZELTextConvertResult back =
          zel::ZELConvertText(ZELTextEncoding::UTF16, units, one.outUsed, to, encoded, sizeof encoded, true);
      const Outcome outcome = one.replaced ? Outcome::kInvalid : back.replaced ? Outcome::kUnrepresentable : Outcome::kClean;
      if (outcome == Outcome::kClean) {
        out.append(encoded, back.outUsed);
      } else if (d.lossy == Lossy::kStop) {
        loss.kind = outcome;
        loss.offset = i;
        loss.codePoint = one.outUsed == 2 ? 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u) : units[0];
        used = i;
        break;
      }
      i += one.inUsed;
    }
  }
  if (d.toBig) swapPairs(&out[mark], out.size() - mark);
  return used;
}

// ---- the command ------------------------------------------------------------------

struct Options {
  Encoding from = Encoding::kUtf8, to = Encoding::kUtf8;
  Lossy lossy = Lossy::kStop;
  bool list = false;
  std::string output;
  std::vector<std::string> inputs;
};

int parseOptions(const std::vector<std::string>& args, Options& o) {
  bool positionalOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    auto takeValue = [&](const char* longName, const char* shortName) {
      const std::string eq = std::string(longName) + "=";
      if (a.rfind(eq, 0) == 0) {
        value = a.substr(eq.size());
        return true;
      }
      if (a == longName || (shortName && a == shortName)) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
        return true;
      }
      if (shortName && a.size() > 2 && a.rfind(shortName, 0) == 0) {  // -fUTF-8
        value = a.substr(2);
        return true;
      }
      return false;
    };
    if (positionalOnly || a == "-" || a.empty() || a[0] != '-') {
      o.inputs.push_back(a);
    } else if (a == "--") {
      positionalOnly = true;
    } else if (a == "-l" || a == "--list") {
      o.list = true;
    } else if (a == "-c") {
      o.lossy = Lossy::kDrop;
    } else if (a == "--replace") {
      o.lossy = Lossy::kReplace;
    } else if (takeValue("--from", "-f") || takeValue("--from-code", nullptr)) {
      if (!parseEncoding(value, o.from, nullptr)) return usageError("conv", "unknown encoding '" + value + "'");
    } else if (takeValue("--to", "-t") || takeValue("--to-code", nullptr)) {
      if (!parseEncoding(value, o.to, &o.lossy)) return usageError("conv", "unknown encoding '" + value + "'");
    } else if (takeValue("--output", "-o")) {
      if (value.empty()) return usageError("conv", "-o needs a file name");
      o.output = value;
    } else if (a == "-f" || a == "-t" || a == "-o" || a == "--from" || a == "--to" || a == "--output") {
      return usageError("conv", a + " needs a value");
    } else {
      return usageError("conv", "unknown option '" + a + "'");
    }
  }
  if (o.inputs.empty()) o.inputs.push_back("-");
  return kExitOk;
}

// The output: standard output, or OUTPUT as the tool writes every named
// output (output.h): a file is written beside it and replaces it only once
// everything has been written; a device or a FIFO is written through.
class Sink {
 public:
  explicit Sink(const std::string& path) : path_(path) {
    if (path_.empty()) {
      file_ = stdout;
      return;
    }
    if (!output_.open(path_)) {
      error_ = output_.error();
      return;
    }
    file_ = output_.stream();
    if (file_ == nullptr) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  const std::string& error() const { return error_; }
  bool write(const std::string& data) {
    if (!error_.empty()) return false;
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) fail();
    return error_.empty();
  }
  // Finishes the output: flushed, and for a file put in place of OUTPUT.
  bool commit() {
    if (!error_.empty()) return false;
    if (path_.empty()) return std::fflush(file_) == 0 || fail();
    file_ = nullptr;
    if (!output_.commit()) error_ = output_.error();
    return error_.empty();
  }

 private:
  bool fail() {
    error_ = std::string("cannot write ") + (path_.empty() ? "standard output" : path_) + ": " + std::strerror(errno);
    return false;
  }

  std::string path_;
  OutputFile output_;
  std::FILE* file_ = nullptr;
  std::string error_;
};

std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", v);
  return buf;
}

// Converts one input into the sink. Returns false after a message.
bool convertInput(const std::string& name, Direction d, Sink& sink) {
  const bool fromStdin = name == "-";
  const std::string shown = fromStdin ? "standard input" : name;
  std::FILE* in = fromStdin ? stdin : openInput(name);
  if (in == nullptr) {
    std::cerr << "zel conv: cannot open " << name << ": " << std::strerror(errno) << '\n';
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(fromStdin ? nullptr : in, &std::fclose);

  std::vector<char> chunk(1 << 16);
  std::string pending, out;
  size_t offset = 0;  // of pending[0] in the input
  bool start = true;
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    const bool atEnd = got < chunk.size();
    if (atEnd && std::ferror(in)) {
      std::cerr << "zel conv: cannot read " << shown << ": " << std::strerror(errno) << '\n';
      return false;
    }
    pending.append(chunk.data(), got);
    if (start) {
      // A byte-order mark: no character, but it settles UTF-16's order.
      auto has = [&](const char* mark, size_t n) { return pending.size() >= n && pending.compare(0, n, mark, n) == 0; };
      size_t mark = 0;
      if (!atEnd && pending.size() < 3) continue;
      if (d.from == Encoding::kUtf8 && has("\xEF\xBB\xBF", 3)) mark = 3;
      if (d.from == Encoding::kUtf16 && has("\xFF\xFE", 2)) mark = 2, d.fromBig = false;
      if (d.from == Encoding::kUtf16 && has("\xFE\xFF", 2)) mark = 2, d.fromBig = true;
      if (d.from == Encoding::kUtf16le && has("\xFF\xFE", 2)) mark = 2;
      if (d.from == Encoding::kUtf16be && has("\xFE\xFF", 2)) mark = 2;
      pending.erase(0, mark);
      offset = mark;
      start = false;
    }
    out.clear();
    Loss loss;
    const size_t used = convertPiece(pending.data(), pending.size(), atEnd, d, out, loss);
    if (!sink.write(out)) {
      std::cerr << "zel conv: " << sink.error() << '\n';
      return false;
    }
    if (loss.kind != Outcome::kClean) {
      std::cerr << "zel conv: " << shown << ": ";
      if (loss.kind == Outcome::kInvalid) {
        std::cerr << "invalid " << displayName(d.from) << " input at byte offset " << offset + used;
      } else {
        std::cerr << "the character " << hex(loss.codePoint) << " at byte offset " << offset + used << " has no "
                  << displayName(d.to) << " form";
      }
      std::cerr << " (-c drops such characters, --replace substitutes them)\n";
      return false;
    }
    pending.erase(0, used);
    offset += used;
    if (atEnd) return true;
  }
}

int run(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = parseOptions(args, o); rc != kExitOk) return rc;
  if (o.list) {
    listEncodings(std::cout);
    return std::cout.flush() ? kExitOk : kExitFailure;
  }
  Direction d;
  d.from = o.from;
  d.to = o.to;
  d.lossy = o.lossy;
  d.toBig = o.to == Encoding::kUtf16be;
  d.fromBig = o.from == Encoding::kUtf16be;
  Sink sink(o.output);
  if (!sink.error().empty()) {
    std::cerr << "zel conv: " << sink.error() << '\n';
    return kExitFailure;
  }
  if (o.to == Encoding::kUtf16) sink.write("\xFF\xFE");  // iconv's UTF-16: a mark, then little-endian
  for (const std::string& input : o.inputs) {
    if (!convertInput(input, d, sink)) return kExitFailure;
  }
  if (!sink.commit()) {
    std::cerr << "zel conv: " << sink.error() << '\n';
    return kExitFailure;
  }
  return kExitOk;
}

const CommandRegistrar reg({"conv", "convert text between GBK, GB18030, Big5, UTF-8 and UTF-16 (as iconv)", help, run});

}  // namespace
}  // namespace zelcli
