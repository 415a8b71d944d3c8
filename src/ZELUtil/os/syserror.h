// The calling thread's last system error and the system's text for an error
// code.
//
// The functions of the seam report a failure by returning a failure
// value and leaving the system's error code in the calling thread's last-error
// slot (errno), where lastError() reads it right after the failure. Callers of
// the threading family turn that code into an exception.
#ifndef ZELUTIL_OS_SYSERROR_H
#define ZELUTIL_OS_SYSERROR_H

#include <string>

namespace zel {
namespace os {

// The calling thread's last system error code.
int lastError();

// Stores code as the calling thread's last system error code.
void setLastError(int code);

// The system's message text for code, or an empty string when the system has
// no text of its own for it (an unknown code, or a generated "Unknown error N").
std::string errorText(int code);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_SYSERROR_H
