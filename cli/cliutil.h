// Small services the zel commands share: names and paths, variables,
// passwords, standard streams, progress, terminals.
#ifndef ZEL_CLI_CLIUTIL_H
#define ZEL_CLI_CLIUTIL_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zelcli {

using U16 = std::basic_string<unsigned short>;

// UTF-8 <-> UTF-16 through the library's own conversions: a malformed
// sequence becomes U+FFFD, nothing is lost otherwise. (text.cpp; needs the
// common tools in the build.)
U16 toUtf16(const std::string& utf8);
std::string toUtf8(const unsigned short* utf16);
// A file name (bytes, UTF-8 or not) <-> UTF-16 without loss, as the library
// carries names that are not UTF-8 (text.cpp). pathFromUtf16 is false for a
// text that names no file.
U16 pathToUtf16(const std::string& path);
bool pathFromUtf16(const unsigned short* utf16, std::string* path);

// A std::filesystem path for a file name as the tool carries it (the
// system's bytes; UTF-8 on Windows), and a path's name back in that form,
// with '/' between its parts on Windows as well.
std::filesystem::path fsPath(const std::string& name);
std::string fsName(const std::filesystem::path& path);

// Opens a named file for reading (binary); null with errno on failure.
std::FILE* openInput(const std::string& path);

// The value of an environment variable (UTF-8 on Windows); false when unset.
bool environmentValue(const char* name, std::string& value);

// The library's handle for a standard stream (0, 1, 2), not to be closed.
void* standardHandle(int stream);

// One line typed on standard input, without its line break; false at the
// end of input.
bool readTypedLine(std::string& line);

// True when the stream (0, 1, 2) is a terminal.
bool isTerminal(int fd);

// Reads a password: from the environment variable envName when it is set
// (an empty value means "no password"), otherwise from a prompt on the
// controlling terminal with echo off. Without a terminal and without the
// variable, returns false. Passwords never come from the command line.
bool readPassword(const char* envName, const std::string& prompt, std::string& password);

// A descriptor of its own for a standard stream (0, 1, 2), released with
// closeDescriptor; -1 on failure.
int duplicateStream(int stream);
void closeDescriptor(int fd);

// A progress line on standard error, shown only when standard error is a
// terminal. update() redraws at most a few times a second.
class Progress {
 public:
  Progress(std::string label, std::uint64_t total);
  ~Progress();
  void update(std::uint64_t done);
  void finish();

 private:
  std::string label_;
  std::uint64_t total_;
  std::uint64_t lastDrawMs_ = 0;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace zelcli

#endif  // ZEL_CLI_CLIUTIL_H
