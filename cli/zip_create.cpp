// "zel zip create" (placeholder).
#include <iostream>

#include "command.h"
#include "zip_commands.h"

namespace zelcli {
void zipCreateHelp(std::ostream& out) { out << "zel zip create ARCHIVE [-r] PATH...\n"; }
int zipCreate(const std::vector<std::string>&) {
  std::cerr << "zel zip create: not available in this build\n";
  return kExitFailure;
}
}  // namespace zelcli
