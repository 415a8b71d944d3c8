// "zel zip": create, list and extract ZIP archives.
#include <iostream>

#include "command.h"
#include "zip_commands.h"

namespace zelcli {
namespace {

void help(std::ostream& out) {
  out << "usage: zel zip create|list|extract ...\n\n";
  zipCreateHelp(out);
  out << '\n';
  zipReadHelp(out);
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("zip", "missing subcommand (create, list or extract)");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "create") return zipCreate(rest);
  if (args[0] == "list") return zipList(rest);
  if (args[0] == "extract") return zipExtract(rest);
  return usageError("zip", "unknown subcommand '" + args[0] + "'");
}

const CommandRegistrar reg({"zip", "create, list and extract ZIP archives", help, run});

}  // namespace
}  // namespace zelcli
