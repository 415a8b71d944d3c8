// The zel tool's command registry.
//
// Each family's source file defines its commands and registers them with a
// static CommandRegistrar, so adding a command never touches main.cpp.
#ifndef ZEL_CLI_COMMAND_H
#define ZEL_CLI_COMMAND_H

#include <iosfwd>
#include <string>
#include <vector>

namespace zelcli {

// Exit codes shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the operation failed
constexpr int kExitUsage = 2;    // the command line was wrong

struct Command {
  const char* name;     // first word after "zel"
  const char* summary;  // one line for "zel --help"
  // Prints the command's help text ("zel NAME --help").
  void (*help)(std::ostream& out);
  // Runs the command; args excludes "zel" and the command name.
  int (*run)(const std::vector<std::string>& args);
};

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command);
};

const std::vector<Command>& commands();

// Writes "zel NAME: message" and a hint to standard error; returns kExitUsage.
int usageError(const char* name, const std::string& message);

}  // namespace zelcli

#endif  // ZEL_CLI_COMMAND_H
