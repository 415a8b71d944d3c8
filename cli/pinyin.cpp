// "zel pinyin": Chinese text to pinyin, in full or as initials.
//
// Text comes from the arguments or, without any, from standard input line by
// line; it is UTF-8 and converted to GBK on the way in, or raw GBK with
// --gbk. Each input line gives one output line. GBK never uses a line feed as
// a trail byte, so splitting raw GBK on line feeds keeps every character
// whole. The output is ASCII apart from the separator, which is copied as
// given.
#include <zelUtil/common/ZELCommonTool.h>
#include <zelUtil/py/PYSupport.h>

#include <iostream>
#include <memory>
#include <string>

#include "command.h"

namespace zelcli {
namespace {

void help(std::ostream& out) {
  out << "usage: zel pinyin [--initials] [--sep S] [TEXT...]\n"
         "       zel pinyin [--initials] [--sep S] --gbk < FILE\n\n"
         "Writes the pinyin reading of Chinese text: the TEXT arguments, joined by\n"
         "blanks, as one line, or else each line of standard input. Text is UTF-8\n"
         "unless --gbk says standard input is GBK (code page 936). ASCII passes\n"
         "through; blanks, tabs and line ends are dropped.\n\n"
         "  --initials  only the first letter of each reading\n"
         "  --sep S     write S after every character that is kept\n"
         "  --gbk       read raw GBK bytes from standard input\n";
}

struct Options {
  bool initials = false;
  bool gbk = false;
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
      o.initials = true;
    } else if (a == "--gbk") {
      o.gbk = true;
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
  if (o.gbk && !o.texts.empty()) {
    return usageError("pinyin", "--gbk reads standard input and takes no TEXT");
  }
  return kExitOk;
}

std::string toGbk(const std::string& utf8) {
  std::unique_ptr<char[]> gbk(zel::ZELCommonTool::UTF8ToAnsi(utf8.c_str()));
  return std::string(gbk.get());
}

int run(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = parse(args, o); rc != kExitOk) return rc;
  const char* sep = o.hasSeparator ? o.separator.c_str() : nullptr;
  auto convert = [&](const std::string& gbk) {
    return o.initials ? zel::py::PYSupport::GetPyHead(gbk, sep) : zel::py::PYSupport::GetFullPy(gbk, sep);
  };

  if (!o.texts.empty()) {
    std::string joined;
    for (const std::string& t : o.texts) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    std::cout << convert(toGbk(joined)) << '\n';
    return std::cout.flush() ? kExitOk : kExitFailure;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << convert(o.gbk ? line : toGbk(line)) << '\n';
  }
  if (std::cin.bad()) {
    std::cerr << "zel pinyin: error reading standard input\n";
    return kExitFailure;
  }
  return std::cout.flush() ? kExitOk : kExitFailure;
}

const CommandRegistrar reg({"pinyin", "Chinese text to pinyin (full or initials)", help, run});

}  // namespace
}  // namespace zelcli
