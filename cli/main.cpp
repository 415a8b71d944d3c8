// zel: a command-line tour of the ZELUtil families.
#include <algorithm>
#include <cstring>
#include <iostream>

#include <zelUtil/zelVersion.h>

#include "command.h"
#include "os/console.h"
#include "os/interrupt.h"

namespace zelcli {

namespace {
// A function-local static, so registrars in other files can add to it during their own static
// initialization, whatever order the files are initialized in.
std::vector<Command>& registry() {
  static std::vector<Command> all;
  return all;
}

void printHelp(std::ostream& out) {
  out << "usage: zel COMMAND [ARGS...]\n"
         "       zel COMMAND --help, zel help COMMAND\n"
         "       zel --version\n\n"
         "Commands:\n";
  // Sorted on a copy, so the registry itself keeps registration order.
  std::vector<Command> sorted = registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : sorted) {
    out << "  " << c.name;
    // Pads names to 10 columns; a name of 10 or more characters is followed directly by its
    // summary.
    for (size_t i = std::strlen(c.name); i < 10; ++i) out << ' ';
    out << c.summary << '\n';
  }
  out << "\nPasswords are read from an environment variable or a prompt, never from arguments.\n";
}
}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

// Returns kExitUsage so a command can write return usageError(...).
int usageError(const char* name, const std::string& message) {
  std::cerr << "zel " << name << ": " << message << "\n"
            << "Try 'zel " << name << " --help'.\n";
  return kExitUsage;
}

}  // namespace zelcli

int main(int argc, char** argv) {
  using namespace zelcli;
  // Archives and databases pass through the standard streams as bytes, and
  // the arguments are UTF-8 wherever the system keeps them otherwise.
  zel::os::prepareStandardStreams();
  const std::vector<std::string> argl = zel::os::commandArguments(argc, argv);
  // Every command's temporary files go when an interrupt ends it.
  zel::os::installInterruptCleanup();
  // With no command, the general help goes to standard error and the exit status is the usage
  // code.
  if (argl.size() < 2) {
    printHelp(std::cerr);
    return kExitUsage;
  }
  const std::string& first = argl[1];
  // A plain "zel help" falls through to the general help below.
  if (first == "help" && argl.size() > 2) {
    // "zel help CMD [SUB]" is "zel CMD [SUB] --help".
    for (const Command& c : commands()) {
      if (argl[2] != c.name) continue;
      if (argl.size() == 3) {
        c.help(std::cout);
        return kExitOk;
      }
      // For "zel help zip create" the zip command's run gets {"create", "--help"}.
      std::vector<std::string> args(argl.begin() + 3, argl.end());
      args.push_back("--help");
      return c.run(args);
    }
    std::cerr << "zel help: unknown command '" << argl[2] << "'\nTry 'zel --help'.\n";
    return kExitUsage;
  }
  if (first == "--help" || first == "-h" || first == "help") {
    printHelp(std::cout);
    return kExitOk;
  }
  if (first == "--version") {
    std::cout << "zel " << zel::LibraryVersion() << '\n';
    return kExitOk;
  }
  for (const Command& c : commands()) {
    if (first != c.name) continue;
    std::vector<std::string> args(argl.begin() + 2, argl.end());
    // Only the first argument is checked for --help; later ones are left to the command.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      c.help(std::cout);
      return kExitOk;
    }
    // An exception from run becomes one error line and kExitFailure; usage errors come back as
    // run's own return value.
    try {
      return c.run(args);
    } catch (const std::exception& e) {
      std::cerr << "zel " << c.name << ": " << e.what() << '\n';
      return kExitFailure;
    }
  }
  std::cerr << "zel: unknown command '" << first << "'\nTry 'zel --help'.\n";
  return kExitUsage;
}
