// The library's version, as the build states it; see <zelUtil/zelVersion.h>.
#include <zelUtil/zelVersion.h>

namespace zel {

const char* LibraryVersion() { return ZELUTIL_VERSION_TEXT; }

}  // namespace zel
