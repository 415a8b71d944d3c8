// Subcommands of "zel zip" and what they share: creation lives in
// zip_create.cpp, listing, testing and extraction in zip_read.cpp, the
// dispatch, option scanning, name patterns and printable names in zip.cpp.
#ifndef ZEL_CLI_ZIP_COMMANDS_H
#define ZEL_CLI_ZIP_COMMANDS_H

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace zelcli {

int zipCreate(const std::vector<std::string>& args);
int zipList(const std::vector<std::string>& args);
int zipExtract(const std::vector<std::string>& args);

void zipCreateHelp(std::ostream& out);
void zipListHelp(std::ostream& out);
void zipExtractHelp(std::ostream& out);

// A command line split into options and operands. Short options may be
// clustered ("-qo"); a letter that takes a value takes the rest of its
// cluster or the next argument ("-dDIR", "-d DIR"). Options and operands may
// be mixed; "--" ends the options and "-" alone is an operand.
struct ZipArgs {
  struct Option {
    std::string name;   // the letter, or the long name without "--"
    std::string value;  // for options that take one
  };
  std::vector<Option> options;
  std::vector<std::string> operands;
  bool help = false;   // -h or --help was given
  std::string error;   // what is wrong with the command line, if anything
};

// letters: the short options the subcommand knows; those followed by ':' take
// a value. longNames: its long options; a name ending in '=' ("threads=")
// takes a value ("--threads 4" or "--threads=4").
ZipArgs scanZipArgs(const std::vector<std::string>& args, const std::string& letters,
                    const std::vector<std::string>& longNames = {});

// The usage of one subcommand: without a message, the help asked for, on
// standard output (returns 0); with one, "zel zip SUB: message" and the
// synopsis on standard error (returns the usage exit code).
int zipUsage(const char* sub, void (*help)(std::ostream&), const std::string& message);

// A name pattern as zip and unzip take them: '*' (any run, '/' included), '?'
// (one character) and "[...]" (a set, "[!...]" its complement); a pattern
// without wildcards also selects everything under the folder it names.
bool matchesPattern(const std::string& pattern, const std::string& name);

// A name fit for a terminal: control characters (C0, DEL, C1) and the
// backslash are written as escapes ("\x1b", "\\"), so that a name can neither
// move the cursor nor pass itself off as another.
std::string printableName(const std::string& utf8);

}  // namespace zelcli

#endif  // ZEL_CLI_ZIP_COMMANDS_H
