// "zel conv": converts text between GBK (code page 936), UTF-8 and UTF-16, in
// the manner of iconv: -f/-t with the usual names in any case, files or
// standard input, -o for an output file, and a conversion that would lose a
// character stops with exit status 1 at the first one, naming its offset,
// unless -c drops such characters or --replace substitutes them.
//
// Input is read in pieces and cut after its last whole character, so memory
// stays flat for any input. A piece converts in one call; only a piece in
// which something would be lost is walked character by character, to find
// the offset or to drop just the characters concerned.
#include <zelUtil/common/ZELCommonTool.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "command.h"

namespace zelcli {
namespace {

// kUtf16 reads a byte-order mark to learn the byte order (little-endian
// without one) and writes little-endian after a mark, as iconv does.
enum class Encoding { kGbk, kUtf8, kUtf16, kUtf16le, kUtf16be };

const char* displayName(Encoding e) {
  switch (e) {
    case Encoding::kGbk: return "GBK";
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf16: return "UTF-16";
    case Encoding::kUtf16le: return "UTF-16LE";
    case Encoding::kUtf16be: return "UTF-16BE";
  }
  return "";
}

enum class Lossy { kStop, kDrop, kReplace };

// Encoding names without regard to case, '-' or '_'. GB2312 is read and
// written as GBK, its superset.
bool parseEncoding(const std::string& name, Encoding& e, Lossy* lossy) {
  std::string key;
  std::string suffix;
  const size_t slashes = name.find("//");
  for (size_t i = 0; i < std::min(name.size(), slashes); ++i) {
    const char c = name[i];
    if (c != '-' && c != '_' && c != ' ') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (slashes != std::string::npos) {
    // iconv's suffixes on the target: //IGNORE drops, //TRANSLIT substitutes.
    for (size_t i = slashes + 2; i < name.size(); ++i)
      suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (lossy == nullptr || (suffix != "IGNORE" && suffix != "TRANSLIT")) return false;
    *lossy = suffix == "IGNORE" ? Lossy::kDrop : Lossy::kReplace;
  }
  static const struct {
    const char* key;
    Encoding encoding;
  } kNames[] = {
      {"UTF8", Encoding::kUtf8},         {"GBK", Encoding::kGbk},          {"CP936", Encoding::kGbk},
      {"WINDOWS936", Encoding::kGbk},    {"MS936", Encoding::kGbk},        {"936", Encoding::kGbk},
      {"GB2312", Encoding::kGbk},        {"EUCCN", Encoding::kGbk},        {"UTF16", Encoding::kUtf16},
      {"UTF16LE", Encoding::kUtf16le},   {"UTF16BE", Encoding::kUtf16be},
  };
  for (const auto& n : kNames) {
    if (key == n.key) {
      e = n.encoding;
      return true;
    }
  }
  return false;
}

void help(std::ostream& out) {
  out << "usage: zel conv -f FROM -t TO [-c | --replace] [-o OUTPUT] [FILE...]\n\n"
         "Converts the FILEs (standard input without any, or for \"-\") from FROM to TO and\n"
         "writes the result to standard output, or to OUTPUT (written whole, then put in\n"
         "place: a failed conversion leaves OUTPUT as it was). --from and --to are the\n"
         "same as -f and -t.\n\n"
         "Encodings, in any case: UTF-8 (UTF8); GBK (CP936, windows-936; GB2312 is read and\n"
         "written as GBK, its superset); UTF-16LE, UTF-16BE; UTF-16, which reads a\n"
         "byte-order mark (little-endian without one) and writes one. A mark at the start\n"
         "of UTF-8 or UTF-16 input is no character and is not converted.\n\n"
         "A byte sequence that is not valid in FROM, or a character that TO cannot hold,\n"
         "stops the conversion with exit status 1 and its byte offset in the input:\n"
         "  -c          drop such characters instead (also TO//IGNORE)\n"
         "  --replace   substitute them: '?' in GBK, U+FFFD otherwise (also TO//TRANSLIT)\n";
}

// ---- the conversion of whole characters ------------------------------------------

using U16 = std::basic_string<unsigned short>;
using zel::ZELCommonTool;

bool isUtf16(Encoding e) { return e == Encoding::kUtf16 || e == Encoding::kUtf16le || e == Encoding::kUtf16be; }

U16 unitsOf(const char* in, size_t n, bool bigEndian) {
  U16 units;
  units.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    units.push_back(static_cast<unsigned short>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  return units;
}

void appendUnits(const unsigned short* u, bool bigEndian, std::string& out) {
  for (; *u != 0; ++u) {
    const char hi = static_cast<char>(*u >> 8), lo = static_cast<char>(*u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
}

// The length of the character at in[0..n): the bytes that form it, or that
// form one invalid sequence (which decodes to a single replacement). 0 when
// more input is needed to tell (only when more may come: !final).
size_t charLength(const unsigned char* in, size_t n, Encoding from, bool big, bool final) {
  if (n == 0) return 0;
  switch (from) {
    case Encoding::kGbk: {
      const unsigned b = in[0];
      if (b < 0x81 || b > 0xFE) return 1;
      if (n < 2) return final ? 1 : 0;
      const unsigned t = in[1];
      return (t >= 0x40 && t <= 0xFE && t != 0x7F) ? 2 : 1;
    }
    case Encoding::kUtf8: {
      const unsigned b = in[0];
      size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
      if (len <= 1) return 1;  // ASCII, or a byte no character starts with
      for (size_t k = 1; k < len; ++k) {
        if (k >= n) return final ? k : 0;
        const unsigned c = in[k];
        unsigned lo = 0x80, hi = 0xBF;  // the second byte's range narrows for some leads
        if (k == 1 && b == 0xE0) lo = 0xA0;
        if (k == 1 && b == 0xED) hi = 0x9F;
        if (k == 1 && b == 0xF0) lo = 0x90;
        if (k == 1 && b == 0xF4) hi = 0x8F;
        if (c < lo || c > hi) return k;  // the ill-formed part ends before c
      }
      return len;
    }
    default: {
      if (n < 2) return final ? n : 0;
      const unsigned u = big ? (in[0] << 8 | in[1]) : (in[1] << 8 | in[0]);
      if (u < 0xD800 || u > 0xDBFF) return 2;
      if (n < 4) return final ? 2 : 0;
      const unsigned v = big ? (in[2] << 8 | in[3]) : (in[3] << 8 | in[2]);
      return v >= 0xDC00 && v <= 0xDFFF ? 4 : 2;
    }
  }
}

// Decodes whole characters (no zero character among them) into UTF-16.
// Returns false when something was replaced (an invalid sequence became
// U+FFFD): valid text converts without loss, so the round trip tells.
bool decode(const char* in, size_t n, Encoding from, bool big, U16& units) {
  const std::string text(in, n);
  std::unique_ptr<unsigned short[]> wide;
  std::unique_ptr<char[]> back;
  if (from == Encoding::kGbk) {
    wide.reset(ZELCommonTool::String2WCHAR(text));
    back.reset(ZELCommonTool::WCHAR2String(wide.get()));
    units = wide.get();
    return text == back.get();
  }
  if (from == Encoding::kUtf8) {
    wide.reset(ZELCommonTool::UTF8ToWCHAR(text.c_str()));
    back.reset(ZELCommonTool::WCHAR2UTF8(wide.get()));
    units = wide.get();
    return text == back.get();
  }
  const U16 raw = unitsOf(in, n, big);
  if (n % 2 != 0) {  // half a unit at the end of the input
    units = raw + static_cast<unsigned short>(0xFFFD);
    return false;
  }
  back.reset(ZELCommonTool::WCHAR2UTF8(raw.c_str()));  // a lone surrogate becomes U+FFFD
  wide.reset(ZELCommonTool::UTF8ToWCHAR(back.get()));
  units = wide.get();
  return units == raw;
}

// Encodes UTF-16 text; returns false when a character has no form in the
// target and was replaced by '?'.
bool encode(const U16& units, Encoding to, bool big, std::string& out) {
  std::unique_ptr<char[]> narrow;
  if (to == Encoding::kGbk) {
    narrow.reset(ZELCommonTool::WCHAR2String(units.c_str()));
    std::unique_ptr<unsigned short[]> back(ZELCommonTool::String2WCHAR(narrow.get()));
    out += narrow.get();
    return units == back.get();
  }
  if (to == Encoding::kUtf8) {
    narrow.reset(ZELCommonTool::WCHAR2UTF8(units.c_str()));
    out += narrow.get();
    return true;
  }
  appendUnits(units.c_str(), big, out);
  return true;
}

// One direction of conversion with its byte orders settled.
struct Direction {
  Encoding from, to;
  bool fromBig = false, toBig = false;
  Lossy lossy = Lossy::kStop;
};

enum class Outcome { kClean, kInvalid, kUnrepresentable };

// Converts whole characters in[0..n) and appends the result; reports the
// first kind of loss met. A zero character converts to a zero character (the
// library's conversions stop at one).
Outcome convertWhole(const char* in, size_t n, const Direction& d, std::string& out, U16* lastUnits = nullptr) {
  const size_t unit = isUtf16(d.from) ? 2 : 1;
  Outcome outcome = Outcome::kClean;
  size_t start = 0;
  U16 units;
  for (size_t i = 0;; i += unit) {
    const bool end = i + unit > n;
    const bool zero = !end && in[i] == 0 && (unit == 1 || in[i + 1] == 0);
    if (!zero && !end) continue;
    const size_t stop = end ? n : i;
    if (stop > start) {
      const bool decoded = decode(in + start, stop - start, d.from, d.fromBig, units);
      const bool encoded = encode(units, d.to, d.toBig, out);
      if (outcome == Outcome::kClean && !decoded) outcome = Outcome::kInvalid;
      if (outcome == Outcome::kClean && !encoded) outcome = Outcome::kUnrepresentable;
      if (lastUnits) *lastUnits = units;
    }
    if (end) break;
    out.append(isUtf16(d.to) ? 2 : 1, '\0');
    start = i + unit;
  }
  return outcome;
}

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
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t cut = 0;
  while (cut < n) {
    const size_t len = charLength(bytes + cut, n - cut, d.from, d.fromBig, final);
    if (len == 0) break;
    cut += len;
  }
  const size_t mark = out.size();
  if (convertWhole(in, cut, d, out) == Outcome::kClean || d.lossy == Lossy::kReplace) return cut;
  // Something would be lost: one character at a time, to find it.
  out.resize(mark);
  std::string one;
  U16 units;
  for (size_t i = 0; i < cut;) {
    const size_t len = charLength(bytes + i, cut - i, d.from, d.fromBig, true);
    one.clear();
    const Outcome outcome = convertWhole(in + i, len, d, one, &units);
    if (outcome == Outcome::kClean) {
      out += one;
    } else if (d.lossy == Lossy::kStop) {
      loss.kind = outcome;
      loss.offset = i;
      loss.codePoint = units.size() == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF
                           ? 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u)
                           : units.empty() ? 0 : units[0];
      return i;
    }
    i += len;
  }
  return cut;
}

// ---- the command ------------------------------------------------------------------

struct Options {
  Encoding from = Encoding::kUtf8, to = Encoding::kUtf8;
  bool haveFrom = false, haveTo = false;
  Lossy lossy = Lossy::kStop;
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
    } else if (a == "-c") {
      o.lossy = Lossy::kDrop;
    } else if (a == "--replace") {
      o.lossy = Lossy::kReplace;
    } else if (takeValue("--from", "-f") || takeValue("--from-code", nullptr)) {
      if (!parseEncoding(value, o.from, nullptr)) return usageError("conv", "unknown encoding '" + value + "'");
      o.haveFrom = true;
    } else if (takeValue("--to", "-t") || takeValue("--to-code", nullptr)) {
      if (!parseEncoding(value, o.to, &o.lossy)) return usageError("conv", "unknown encoding '" + value + "'");
      o.haveTo = true;
    } else if (takeValue("--output", "-o")) {
      if (value.empty()) return usageError("conv", "-o needs a file name");
      o.output = value;
    } else if (a == "-f" || a == "-t" || a == "-o" || a == "--from" || a == "--to" || a == "--output") {
      return usageError("conv", a + " needs a value");
    } else {
      return usageError("conv", "unknown option '" + a + "'");
    }
  }
  if (!o.haveFrom || !o.haveTo) return usageError("conv", "both -f FROM and -t TO are required");
  if (o.inputs.empty()) o.inputs.push_back("-");
  return kExitOk;
}

// The output: standard output, or a new file beside OUTPUT that replaces it
// only once everything has been written.
class Sink {
 public:
  explicit Sink(const std::string& path) : path_(path) {
    if (path_.empty()) {
      file_ = stdout;
      return;
    }
    const std::filesystem::path target(path_);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
      temp_ = (target.parent_path() / ("." + target.filename().string() + ".zel-" + std::to_string(random()))).string();
      file_ = std::fopen(temp_.c_str(), "wbx");
      if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ == nullptr) error_ = "cannot create " + path_ + ": " + std::strerror(errno);
  }
  ~Sink() {
    if (!temp_.empty() && file_ != nullptr) {
      std::fclose(file_);
      std::remove(temp_.c_str());
    }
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
    if (std::fflush(file_) != 0) return fail();
    if (temp_.empty()) return true;
    std::error_code ec;
    std::filesystem::perms mode = std::filesystem::status(path_, ec).permissions();
    const bool keepMode = !ec && std::filesystem::exists(path_, ec);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
      std::remove(temp_.c_str());
      return fail();
    }
    if (keepMode) std::filesystem::permissions(temp_, mode, ec);
    std::filesystem::rename(temp_, path_, ec);
    if (ec) {
      std::remove(temp_.c_str());
      error_ = "cannot write " + path_ + ": " + ec.message();
      return false;
    }
    return true;
  }

 private:
  bool fail() {
    error_ = std::string("cannot write ") + (temp_.empty() ? "standard output" : path_) + ": " + std::strerror(errno);
    return false;
  }

  std::string path_;
  std::string temp_;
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
  std::FILE* in = fromStdin ? stdin : std::fopen(name.c_str(), "rb");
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

const CommandRegistrar reg({"conv", "convert text between GBK, UTF-8 and UTF-16 (as iconv)", help, run});

}  // namespace
}  // namespace zelcli
