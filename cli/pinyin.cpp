// "zel pinyin": Chinese text to pinyin, in full or as initials.
//
// Text comes from the arguments (joined by blanks) or, without any, from
// standard input line by line; it is UTF-8, or raw GBK with --gbk. Each input
// line gives one output line. Every character's reading is chosen from the
// word it stands in (PYWords); --chars asks for the fixed per-character table
// readings instead and --all for every reading. Text without a reading is
// copied unchanged, in the input's encoding, and the separator goes only
// between two readings in a row. GBK never uses a line feed as a trail byte,
// so splitting raw GBK on line feeds keeps every character whole.
#include <zelUtil/py/PYWords.h>

#include <iostream>
#include <string>
#include <vector>

#include "command.h"

namespace zelcli {
namespace {

using zel::py::PYWords;

void help(std::ostream& out) {
  out << "usage: zel pinyin [--initials] [--chars | --all] [--sep S] [TEXT...]\n"
         "       zel pinyin [--initials] [--chars | --all] [--sep S] --gbk < FILE\n\n"
         "Writes the pinyin of Chinese text: the TEXT arguments, joined by blanks, as\n"
         "one line, or else each line of standard input. Text is UTF-8 unless --gbk\n"
         "says standard input is GBK (code page 936). Each character reads as in the\n"
         "word it stands in (长城 changcheng, 银行 yinhang). Text that is not Chinese\n"
         "is copied unchanged, blanks included.\n\n"
         "  --initials  only the first letter of each reading\n"
         "  --chars     each character's fixed reading, whatever the word around it\n"
         "  --all       every reading of each character, joined by '/'; the\n"
         "              separator is a blank unless --sep says otherwise\n"
         "  --sep S     write S between two readings that follow each other\n"
         "  --gbk       read raw GBK bytes from standard input (and write GBK text)\n";
}

struct Options {
  unsigned flags = PYWords::kKeepText | PYWords::kUtf8;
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
  // Lists of readings run together without one.
  if ((o.flags & PYWords::kAllReadings) != 0 && !o.hasSeparator) o.separator = " ";
  if ((o.flags & PYWords::kUtf8) == 0 && !o.texts.empty()) {
    return usageError("pinyin", "--gbk reads standard input and takes no TEXT");
  }
  return kExitOk;
}

// Converts one line into out, growing it when the first guess is too small.
void convert(const std::string& text, const Options& o, std::vector<char>& out) {
  const std::size_t guess = text.size() * (3 + o.separator.size()) + 1;
  if (out.size() < guess) out.resize(guess);
  std::size_t n = PYWords::Convert(out.data(), out.size(), text.data(), text.size(), o.separator.c_str(), o.flags);
  if (n >= out.size()) {
    out.resize(n + 1);
    n = PYWords::Convert(out.data(), out.size(), text.data(), text.size(), o.separator.c_str(), o.flags);
  }
  std::cout.write(out.data(), static_cast<std::streamsize>(n));
  std::cout.put('\n');
}

int run(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = parse(args, o); rc != kExitOk) return rc;
  std::vector<char> out;

  if (!o.texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < o.texts.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += o.texts[i];
    }
    convert(joined, o, out);
    return std::cout.flush() ? kExitOk : kExitFailure;
  }

  std::string line;
  while (std::getline(std::cin, line)) convert(line, o, out);
  if (std::cin.bad()) {
    std::cerr << "zel pinyin: error reading standard input\n";
    return kExitFailure;
  }
  return std::cout.flush() ? kExitOk : kExitFailure;
}

const CommandRegistrar reg({"pinyin", "Chinese text to pinyin (full or initials)", help, run});

}  // namespace
}  // namespace zelcli
