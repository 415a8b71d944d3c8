// The process's command line, environment, standard streams and terminal,
// for the zel tool: its arguments and variables as UTF-8, its standard
// streams carrying bytes unchanged, whether a stream is a terminal, a line
// read from the terminal with echo off, a descriptor of its own for a
// standard stream, and a named file opened for reading.
//
// Texts and paths are UTF-8 on Windows, where the system's own are UTF-16;
// elsewhere they are the system's bytes as they come.
//
// The library itself never touches the terminal; the tool compiles this piece
// of the seam in beside its commands.
#ifndef ZELUTIL_OS_CONSOLE_H
#define ZELUTIL_OS_CONSOLE_H

#include <cstdio>
#include <string>
#include <vector>

namespace zel {
namespace os {

// The arguments the process was started with, argv[0] first. On Windows they
// come from the wide command line, converted to UTF-8 (argc and argv are the
// runtime's narrow copies in the ANSI code page, which lose what it cannot
// show); elsewhere they are argv as it is.
std::vector<std::string> commandArguments(int argc, char** argv);

// Makes standard input, output and error carry bytes unchanged: no CR added
// before LF or taken away, and no end of data at a Ctrl-Z. Where standard
// output or error is a console, it is told to show UTF-8 until the process
// ends. Call once, before anything is read or written.
void prepareStandardStreams();

// The value of an environment variable as UTF-8; false when it is not set.
bool environmentValue(const char* name, std::string* value);

// The library's handle (a void*) for a standard stream (0, 1, 2), owned by
// the process: not to be closed.
void* streamHandle(int stream);

// Reads one line typed on standard input, without its line break (a console
// line on Windows, read as UTF-16, comes as UTF-8 without its CR). False at
// the end of input with nothing read.
bool readTypedLine(std::string* line);

// Opens a named file for reading, in binary; null with errno on failure.
std::FILE* openForReading(const std::string& path);

// True when the stream (0, 1, 2) is a terminal.
bool isTerminal(int stream);

// Shows prompt on the controlling terminal and reads one line from it with
// echo off (the line break is not kept). False when there is no terminal.
bool readHiddenLine(const std::string& prompt, std::string* line);

// A new descriptor for a standard stream (0, 1, 2), closed with
// closeDescriptor; -1 on failure.
int duplicateStream(int stream);
void closeDescriptor(int fd);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_CONSOLE_H
