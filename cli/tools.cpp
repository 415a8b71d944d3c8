// "zel time", "zel ip", "zel rand" and "zel ini": the common tools' dates,
// local address, ranged random numbers and INI files from the command line.
//
// Command-line texts are UTF-8; the INI class speaks UTF-16, so the two small
// converters below carry names, paths and values across.
#include <zelUtil/common/Crwini.h>
#include <zelUtil/common/ZELCommonTool.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "cliutil.h"
#include "command.h"

namespace zelcli {
namespace {

// Whole-text decimal parsing within [lo, hi].
bool parseLong(const std::string& text, long lo, long hi, long* value) {
  // Checked first because strtol on an empty text consumes nothing and leaves end at the
  // terminator, so "" would otherwise pass as 0.
  if (text.empty()) return false;
  // strtol only sets errno on overflow and never clears it, so a stale value from an earlier call
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // A text with trailing characters such as "12x" leaves end at 'x' and is refused; a value out of
  // long's range sets ERANGE, and one inside long but outside [lo, hi] is refused by the bounds.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// ---- zel time -------------------------------------------------------------

void timeHelp(std::ostream& out) {
  out << "usage: zel time gmt\n"
         "       zel time local \"Sun, 06 Nov 1994 08:49:37 GMT\"\n\n"
         "gmt prints the current time as an RFC 1123 date. local prints the local time\n"
         "of such a date, \"%Y-%m-%d %H:%M:%S\", as date -d does (daylight saving and\n"
         "the zone's whole offset included). A text that is not such a date (a day,\n"
         "hour, minute or second that does not exist, a zone other than GMT, UT, UTC\n"
         "or Z) is an error.\n";
}

// Accepts exactly "gmt" or "local DATE"; any other count or word falls through to the usage error
// at the end.
int timeRun(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "gmt") {
    std::cout << zel::ZELCommonTool::getGMTTime() << '\n';
    return kExitOk;
  }
  if (args.size() == 2 && args[0] == "local") {
    // The library answers a malformed date with the current time; here that
    // would pass a typing error off as a result.
    if (!zel::ZELCommonTool::isGmtTime(args[1])) {
      std::cerr << "zel time: not an RFC 1123 date (like \"Sun, 06 Nov 1994 08:49:37 GMT\"): " << args[1] << '\n';
      return kExitFailure;
    }
    // GmtTime2Time can throw ZELTimeException; it is caught here and turned into a failure exit
    // with its message rather than ending the program.
    try {
      const std::string local = zel::ZELCommonTool::GmtTime2Time(args[1]);
      // An empty text from the library is treated as a failure, not printed as a blank line.
      if (local.empty()) {
        std::cerr << "zel time: the local time of that date cannot be shown\n";
        return kExitFailure;
      }
      std::cout << local << '\n';
      return kExitOk;
    } catch (const zel::ZELTimeException& e) {
      std::cerr << "zel time: " << e.what() << '\n';
      return kExitFailure;
    }
  }
  return usageError("time", "expected 'gmt' or 'local DATE'");
}

// ---- zel ip -----------------------------------------------------------------

void ipHelp(std::ostream& out) {
  out << "usage: zel ip REMOTE\n\n"
         "Prints the local IPv4 address this machine would use towards the IPv4 address\n"
         "REMOTE (dotted decimal). Nothing is sent; the routing table is only consulted.\n";
}

// Exactly one operand; the empty text getLocalIp gives when it finds no local address is reported
// as no route.
int ipRun(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("ip", "expected one remote address");
  const std::string local = zel::ZELCommonTool::getLocalIp(args[0]);
  if (local.empty()) {
    std::cerr << "zel ip: no route to " << args[0] << '\n';
    return kExitFailure;
  }
  std::cout << local << '\n';
  return kExitOk;
}

// ---- zel rand -----------------------------------------------------------------

void randHelp(std::ostream& out) {
  out << "usage: zel rand MIN MAX\n\n"
         "Prints a whole number drawn evenly from MIN .. MAX - 1 (MIN when the two are\n"
         "equal; MIN down to MAX + 1 when MAX is below MIN), from a generator seeded\n"
         "from the system's entropy: every run draws anew. MAX - MIN must fit in 32 bits.\n";
}

int randRun(const std::vector<std::string>& args) {
  long lo = 0, hi = 0;
  // Both bounds are held to int's range so each value fits an int even where long is 64 bits wide.
  if (args.size() != 2 || !parseLong(args[0], INT_MIN, INT_MAX, &lo) ||
      !parseLong(args[1], INT_MIN, INT_MAX, &hi)) {
    return usageError("rand", "expected two whole numbers MIN MAX");
  }
  // Subtracting in long long cannot overflow: for MIN = INT_MIN and MAX = INT_MAX the width is
  // 4294967295, above INT_MAX, and is refused; for MIN = -10 and MAX = 5 it is 15 and passes.
  const long long width = static_cast<long long>(hi) - lo;
  if (width > INT_MAX || width < INT_MIN) return usageError("rand", "MAX - MIN must fit in 32 bits");
  std::cout << zel::ZELCommonTool::rangedRand(lo, hi) << '\n';
  return kExitOk;
}

// ---- zel ini -------------------------------------------------------------------

void iniHelp(std::ostream& out) {
  out << "usage: zel ini get    FILE SECTION KEY\n"
         "       zel ini set    FILE SECTION KEY VALUE\n"
         "       zel ini getint FILE SECTION KEY\n"
         "       zel ini setint FILE SECTION KEY NUMBER\n\n"
         "get prints the value (empty when missing; at most 254 characters); getint\n"
         "prints it as a number (4294967295 when missing); a missing FILE is an error.\n"
         "set and setint create the file, section or key as needed and keep the file's\n"
         "encoding and other lines.\n";
}

// The subcommand is checked before the argument count, so a misspelt one is named as unknown
// rather than reported as having the wrong number of arguments.
int iniRun(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("ini", "missing subcommand (get, set, getint or setint)");
  const std::string& op = args[0];
  const bool writes = op == "set" || op == "setint";
  if (op != "get" && op != "set" && op != "getint" && op != "setint") {
    return usageError("ini", "unknown subcommand '" + op + "'");
  }
  // Writes take op, FILE, SECTION, KEY and VALUE (5); reads take op, FILE, SECTION and KEY (4).
  if (args.size() != (writes ? 5u : 4u)) return usageError("ini", "wrong number of arguments for " + op);
  const U16 file = toUtf16(args[1]), section = toUtf16(args[2]), key = toUtf16(args[3]);
  zel::Crwini ini;
  // Reading a missing file gives the same empty value and -1 as a missing
  // key in the library; for a reader of the command's output it is an error.
  std::error_code ec;
  // Only reads need the file to exist, since set and setint may create it; with the error_code
  // form a failing check returns false instead of throwing, and is reported as no such file.
  if (!writes && !std::filesystem::is_regular_file(std::filesystem::u8path(args[1]), ec)) {
    std::cerr << "zel ini: no such file: " << args[1] << '\n';
    return kExitFailure;
  }
  if (op == "get") {
    // 255 units hold the at most 254 characters the help promises plus the terminating zero.
    unsigned short out[255];
    ini.ReadString(section.c_str(), key.c_str(), file.c_str(), out);
    std::cout << toUtf8(out) << '\n';
    return kExitOk;
  }
  if (op == "getint") {
    std::cout << ini.GetInt(section.c_str(), key.c_str(), file.c_str()) << '\n';
    return kExitOk;
  }
  // WriteString and WriteInt return zero on failure; the same check covers both branches below.
  unsigned long ok = 0;
  if (op == "set") {
    ok = ini.WriteString(section.c_str(), key.c_str(), file.c_str(), toUtf16(args[4]).c_str());
  } else {
    long number = 0;
    // NUMBER is held to int's range before the cast below, so static_cast<int> never truncates it.
    if (!parseLong(args[4], INT_MIN, INT_MAX, &number)) {
      return usageError("ini", "NUMBER must be a 32-bit integer");
    }
    ok = ini.WriteInt(section.c_str(), key.c_str(), file.c_str(), static_cast<int>(number));
  }
  if (ok == 0) {
    std::cerr << "zel ini: cannot write " << args[2] << "/" << args[3] << " to " << args[1]
              << " (unwritable file, a line break in the text, or text the file's encoding cannot hold)\n";
    return kExitFailure;
  }
  return kExitOk;
}

// Each registrar is built at namespace scope, handing its command's name, one-line summary, help
// printer and run function to CommandRegistrar as the program starts.
const CommandRegistrar timeReg({"time", "RFC 1123 dates and local time", timeHelp, timeRun});
const CommandRegistrar ipReg({"ip", "the local IPv4 address used towards a remote one", ipHelp, ipRun});
const CommandRegistrar randReg({"rand", "a ranged pseudo-random number", randHelp, randRun});
const CommandRegistrar iniReg({"ini", "read and write INI files", iniHelp, iniRun});

}  // namespace
}  // namespace zelcli
