// Subcommands of "zel zip": creation lives in zip_create.cpp, listing and
// extraction in zip_read.cpp.
#ifndef ZEL_CLI_ZIP_COMMANDS_H
#define ZEL_CLI_ZIP_COMMANDS_H

#include <iosfwd>
#include <string>
#include <vector>

namespace zelcli {

int zipCreate(const std::vector<std::string>& args);
int zipList(const std::vector<std::string>& args);
int zipExtract(const std::vector<std::string>& args);

void zipCreateHelp(std::ostream& out);
void zipReadHelp(std::ostream& out);

}  // namespace zelcli

#endif  // ZEL_CLI_ZIP_COMMANDS_H
