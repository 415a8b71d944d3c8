// The zel tool's answer to SIGINT, SIGTERM and SIGHUP: the temporary files
// the run has registered are removed, then the process ends by the same
// signal, so a shell sees the status it expects (130, 143, 129) and what a
// command was replacing is left as it was.
//
// The registry is a fixed table of paths that the handler reads with atomic
// loads and nothing else: no lock, no allocation, only unlink and the signal
// calls, all safe in a handler. The library never registers anything; its
// own temporary files are its own to clean. The tool compiles this piece in.
#ifndef ZELUTIL_OS_INTERRUPT_H
#define ZELUTIL_OS_INTERRUPT_H

#include <string>

namespace zel {
namespace os {

// Installs the handler for the three signals, except for a signal the
// process was started with ignored (nohup, a background job of a script),
// which stays ignored. Call once, early, before any thread starts.
void installInterruptCleanup();

// Registers a file to remove when an interrupt ends the process; returns a
// ticket for unregisterTemporary, or -1 when the table is full (the file is
// then not cleaned up, and nothing else changes).
int registerTemporary(const std::string& path);

// Forgets a registered file (after it was renamed into place or removed).
// A ticket of -1 is ignored.
void unregisterTemporary(int ticket);

// Holds the three signals back on the calling thread until
// releaseInterrupts, so that a file can be created and registered with no
// moment in between for an interrupt to fall into. Not nested.
void holdInterrupts();
void releaseInterrupts();

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_INTERRUPT_H
