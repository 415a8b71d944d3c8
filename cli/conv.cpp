// "zel conv": converts standard input between GBK (code page 936), UTF-8 and
// UTF-16LE and writes the result to standard output.
//
// The input is streamed in pieces cut where no character can straddle the
// cut, so memory stays flat for any input with line breaks. The library's
// conversions work on terminated strings, so each piece is further split at
// its zero characters, which are written through unchanged.
#include <zelUtil/common/ZELCommonTool.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "command.h"

namespace zelcli {
namespace {

enum class Encoding { kGbk, kUtf8, kUtf16le };

bool parseEncoding(const std::string& name, Encoding& e) {
  if (name == "gbk" || name == "cp936") {
    e = Encoding::kGbk;
  } else if (name == "utf8" || name == "utf-8") {
    e = Encoding::kUtf8;
  } else if (name == "utf16le" || name == "utf-16le") {
    e = Encoding::kUtf16le;
  } else {
    return false;
  }
  return true;
}

void help(std::ostream& out) {
  out << "usage: zel conv --from ENCODING --to ENCODING < INPUT > OUTPUT\n\n"
         "Converts standard input to standard output. ENCODING is gbk (Windows code\n"
         "page 936), utf8 or utf16le. Nothing is rejected: a byte sequence that is not\n"
         "valid in the input encoding becomes U+FFFD, and a character that GBK cannot\n"
         "hold becomes '?'. A byte-order mark is treated as a character like any other.\n";
}

using U16 = std::basic_string<unsigned short>;

// Converts one piece of text without zero characters.
std::string convertText(const std::string& in, Encoding from, Encoding to) {
  using zel::ZELCommonTool;
  if (from == to) return in;
  U16 wide;
  if (from == Encoding::kUtf16le) {
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
      wide.push_back(static_cast<unsigned short>(static_cast<unsigned char>(in[i]) |
                                                 static_cast<unsigned char>(in[i + 1]) << 8));
    }
  }
  std::unique_ptr<char[]> narrow;
  std::unique_ptr<unsigned short[]> units;
  switch (to) {
    case Encoding::kGbk:
      narrow.reset(from == Encoding::kUtf8 ? ZELCommonTool::UTF8ToAnsi(in.c_str())
                                           : ZELCommonTool::WCHAR2String(wide.c_str()));
      return narrow.get();
    case Encoding::kUtf8:
      narrow.reset(from == Encoding::kGbk ? ZELCommonTool::AnsiToUTF8(in.c_str())
                                          : ZELCommonTool::WCHAR2UTF8(wide.c_str()));
      return narrow.get();
    case Encoding::kUtf16le: {
      units.reset(from == Encoding::kGbk ? ZELCommonTool::String2WCHAR(in)
                                         : ZELCommonTool::UTF8ToWCHAR(in.c_str()));
      std::string out;
      for (const unsigned short* u = units.get(); *u != 0; ++u) {
        out += static_cast<char>(*u & 0xFF);
        out += static_cast<char>(*u >> 8);
      }
      return out;
    }
  }
  return std::string();
}

// Converts a piece that may hold zero characters (a zero byte, or a zero unit
// at an even offset in UTF-16LE): the text between them is converted and
// each zero is written as a zero of the output encoding.
std::string convertPiece(const std::string& in, Encoding from, Encoding to) {
  const std::size_t unit = from == Encoding::kUtf16le ? 2 : 1;
  const std::string zeroOut = to == Encoding::kUtf16le ? std::string(2, '\0') : std::string(1, '\0');
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i + unit <= in.size(); i += unit) {
    if (in[i] != 0 || (unit == 2 && in[i + 1] != 0)) continue;
    out += convertText(in.substr(start, i - start), from, to);
    out += zeroOut;
    start = i + unit;
  }
  out += convertText(in.substr(start), from, to);
  return out;
}

// Where buf[0..n) may be cut so that no character straddles the cut: 0 when
// no such place is known yet.
std::size_t safeCut(const std::string& buf, Encoding from) {
  switch (from) {
    case Encoding::kGbk: {
      // The buffer starts on a character: walk it forward, a lead byte
      // (0x81..0xFE) taking the byte after it, and cut after the last whole
      // character. No byte that cannot follow a lead byte can start a pair,
      // so this pairs bytes exactly as the decoder does.
      std::size_t i = 0;
      while (i < buf.size()) {
        const auto b = static_cast<unsigned char>(buf[i]);
        if (b >= 0x81 && b <= 0xFE) {
          if (i + 1 == buf.size()) break;
          i += 2;
        } else {
          ++i;
        }
      }
      return i;
    }
    case Encoding::kUtf8:
      // Before a byte that starts a character (ASCII or a lead byte).
      for (std::size_t i = buf.size(); i > 0; --i) {
        const auto b = static_cast<unsigned char>(buf[i - 1]);
        if (b < 0x80 || b >= 0xC0) return i - 1;
      }
      return 0;
    case Encoding::kUtf16le:
      // After a unit that is not a high surrogate.
      for (std::size_t i = buf.size() & ~std::size_t{1}; i >= 2; i -= 2) {
        const unsigned u = static_cast<unsigned char>(buf[i - 2]) | static_cast<unsigned char>(buf[i - 1]) << 8;
        if (u < 0xD800 || u > 0xDBFF) return i;
      }
      return 0;
  }
  return 0;
}

bool writeAll(const std::string& s) {
  return s.empty() || std::fwrite(s.data(), 1, s.size(), stdout) == s.size();
}

int run(const std::vector<std::string>& args) {
  Encoding from = Encoding::kGbk, to = Encoding::kUtf8;
  bool haveFrom = false, haveTo = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--from" || a == "--to") && i + 1 < args.size()) {
      Encoding& e = a == "--from" ? from : to;
      if (!parseEncoding(args[++i], e)) return usageError("conv", "unknown encoding '" + args[i] + "'");
      (a == "--from" ? haveFrom : haveTo) = true;
    } else {
      return usageError("conv", "unexpected argument '" + a + "'");
    }
  }
  if (!haveFrom || !haveTo) return usageError("conv", "both --from and --to are required");

  constexpr std::size_t kPiece = 1 << 16;
  std::string pending;
  char chunk[kPiece];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
    pending.append(chunk, got);
    const bool atEnd = got < sizeof chunk;
    if (atEnd && std::ferror(stdin)) {
      std::cerr << "zel conv: cannot read standard input: " << std::strerror(errno) << '\n';
      return kExitFailure;
    }
    std::size_t cut = atEnd ? pending.size() : safeCut(pending, from);
    if (atEnd && from == Encoding::kUtf16le && pending.size() % 2 != 0) {
      // A final odd byte is half a unit: it stands for one replacement.
      pending.back() = '\xFD';
      pending += '\xFF';
      cut = pending.size();
    }
    if (cut > 0) {
      if (!writeAll(convertPiece(pending.substr(0, cut), from, to))) {
        std::cerr << "zel conv: cannot write standard output: " << std::strerror(errno) << '\n';
        return kExitFailure;
      }
      pending.erase(0, cut);
    }
    if (atEnd) break;
  }
  if (std::fflush(stdout) != 0) {
    std::cerr << "zel conv: cannot write standard output: " << std::strerror(errno) << '\n';
    return kExitFailure;
  }
  return kExitOk;
}

const CommandRegistrar reg({"conv", "convert text between GBK, UTF-8 and UTF-16LE", help, run});

}  // namespace
}  // namespace zelcli
