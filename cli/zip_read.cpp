// "zel zip list" and "zel zip extract" (placeholders).
#include <iostream>

#include "command.h"
#include "zip_commands.h"

namespace zelcli {
void zipReadHelp(std::ostream& out) { out << "zel zip list ARCHIVE\nzel zip extract ARCHIVE [-d DIR] [NAME...]\n"; }
int zipList(const std::vector<std::string>&) {
  std::cerr << "zel zip list: not available in this build\n";
  return kExitFailure;
}
int zipExtract(const std::vector<std::string>&) {
  std::cerr << "zel zip extract: not available in this build\n";
  return kExitFailure;
}
}  // namespace zelcli
