// The version of the ZELUtil library.
#ifndef ZELUTIL_ZELVERSION_H
#define ZELUTIL_ZELVERSION_H

#include <zelUtil/zelExport.h>

namespace zel {

// The version of the library that is loaded ("major.minor.patch"), which may
// be newer than the one a program was built against.
ZEL_API const char* LibraryVersion();

}  // namespace zel

#endif  // ZELUTIL_ZELVERSION_H
