// The process's standard streams and its terminal, for the zel tool: whether
// a stream is a terminal, a line read from the terminal with echo off, and a
// descriptor of its own for a standard stream.
//
// The library itself never touches the terminal; the tool compiles this piece
// of the seam in beside its commands.
#ifndef ZELUTIL_OS_CONSOLE_H
#define ZELUTIL_OS_CONSOLE_H

#include <string>

namespace zel {
namespace os {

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
