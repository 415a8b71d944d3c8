// "zel zip": create, list, test and extract ZIP archives. This file holds the
// dispatch to the subcommands and what they share: the option scanner, the
// usage text, name patterns and names made safe to print.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "command.h"
#include "zip_commands.h"

namespace zelcli {

ZipArgs scanZipArgs(const std::vector<std::string>& args, const std::string& letters,
                    const std::vector<std::string>& longNames) {
  ZipArgs out;
  auto takesValue = [&](char c) {
    const std::size_t at = letters.find(c);
    return at != std::string::npos && at + 1 < letters.size() && letters[at + 1] == ':';
  };
  auto known = [&](char c) { return c != ':' && letters.find(c) != std::string::npos; };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a[1] == '-') {
      // "--name", or for a long option listed as "name=", "--name VALUE" and
      // "--name=VALUE".
      std::string name = a.substr(2);
      const std::size_t eq = name.find('=');
      const bool inlineValue = eq != std::string::npos;
      std::string value = inlineValue ? name.substr(eq + 1) : std::string();
      if (inlineValue) name.resize(eq);
      auto listed = [&](const std::string& n) {
        return std::find(longNames.begin(), longNames.end(), n) != longNames.end();
      };
      if (name == "help" && !inlineValue) {
        out.help = true;
      } else if (listed(name + "=")) {
        if (!inlineValue && i + 1 >= args.size()) {
          if (out.error.empty()) out.error = "option '--" + name + "' needs a value";
          continue;
        }
        out.options.push_back({name, inlineValue ? value : args[++i]});
      } else if (listed(name) && !inlineValue) {
        out.options.push_back({name, ""});
      } else if (out.error.empty()) {
        out.error = "unknown option '" + a + "'";
      }
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      if (c == 'h') {
        out.help = true;
      } else if (!known(c)) {
        if (out.error.empty()) out.error = std::string("unknown option '-") + c + "'";
      } else if (takesValue(c)) {
        std::string value = a.substr(k + 1);
        if (value.empty()) {
          if (i + 1 >= args.size()) {
            if (out.error.empty()) out.error = std::string("option '-") + c + "' needs a value";
            break;
          }
          value = args[++i];
        }
        out.options.push_back({std::string(1, c), value});
        break;
      } else {
        out.options.push_back({std::string(1, c), ""});
      }
    }
  }
  return out;
}

int zipUsage(const char* sub, void (*help)(std::ostream&), const std::string& message) {
  if (message.empty()) {
    // Asked for: the whole text, on standard output.
    help(std::cout);
    return kExitOk;
  }
  // After a mistake, the synopsis lines only, and where the rest is.
  std::ostringstream text;
  help(text);
  std::istringstream lines(text.str());
  std::cerr << "zel zip " << sub << ": " << message << "\nusage:";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, "zel ") == 0) std::cerr << "\n  " << line;
  }
  std::cerr << "\nTry 'zel zip " << sub << " --help'.\n";
  return kExitUsage;
}

namespace {

// Matches pattern[p..] against name[n..]. The recursion is only on '*', and
// each '*' retries from the last one only, so the cost stays bounded by the
// product of the two lengths.
bool wildcard(const std::string& pat, const std::string& name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    bool step = false;
    if (p < pat.size() && pat[p] == '?') {
      step = true;
      p += 1;
    } else if (p < pat.size() && pat[p] == '[') {
      std::size_t q = p + 1;
      const bool negate = q < pat.size() && (pat[q] == '!' || pat[q] == '^');
      if (negate) ++q;
      bool hit = false;
      const std::size_t first = q;
      while (q < pat.size() && (pat[q] != ']' || q == first)) {
        if (q + 2 < pat.size() && pat[q + 1] == '-' && pat[q + 2] != ']') {
          hit = hit || (name[n] >= pat[q] && name[n] <= pat[q + 2]);
          q += 3;
        } else {
          hit = hit || name[n] == pat[q];
          q += 1;
        }
      }
      if (q < pat.size()) {  // a closed set
        step = hit != negate;
        if (step) p = q + 1;
      } else {  // an unclosed '[' stands for itself
        step = name[n] == '[';
        if (step) p += 1;
      }
    } else if (p < pat.size() && pat[p] == name[n]) {
      step = true;
      p += 1;
    }
    if (step) {
      n += 1;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

bool matchesPattern(const std::string& pattern, const std::string& name) {
  if (wildcard(pattern, name)) return true;
  if (pattern.find_first_of("*?[") != std::string::npos || pattern.empty()) return false;
  // A plain name also selects the folder it names and all that lies in it.
  std::string folder = pattern;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  folder += '/';
  return name.compare(0, folder.size(), folder) == 0 || name + "/" == folder;
}

std::string printableName(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  char buf[8];
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // U+0080..U+009F: C1 controls, which some terminals obey (CSI).
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(utf8[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

void help(std::ostream& out) {
  out << "usage: zel zip create|list|extract ...\n\n";
  zipCreateHelp(out);
  out << '\n';
  zipListHelp(out);
  out << '\n';
  zipExtractHelp(out);
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("zip", "missing subcommand (create, list or extract)");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "create") return zipCreate(rest);
  if (args[0] == "list") return zipList(rest);
  if (args[0] == "extract") return zipExtract(rest);
  if (args[0] == "test") {
    // "zel zip test A" is "zel zip extract -t A".
    std::vector<std::string> withT{"-t"};
    withT.insert(withT.end(), rest.begin(), rest.end());
    return zipExtract(withT);
  }
  return usageError("zip", "unknown subcommand '" + args[0] + "'");
}

const CommandRegistrar reg({"zip", "create, list, test and extract ZIP archives", help, run});

}  // namespace
}  // namespace zelcli
