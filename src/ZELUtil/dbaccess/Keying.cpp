// Placeholder keying entry points until the page codec lands: no database
// gets a codec.
#include "dbaccess/CodecApi.h"

#include <sqlite3.h>

extern "C" int sqlite3_key(sqlite3*, const void*, int) { return SQLITE_OK; }
extern "C" int sqlite3_rekey(sqlite3*, const void*, int) { return SQLITE_OK; }

namespace zel {
namespace dbaccess {
void ensureCodecVfs() {}
void setPendingAttachKey(sqlite3*, AttachKeyMode, const void*, int) {}
void clearPendingAttachKey(sqlite3*) {}
}  // namespace dbaccess
}  // namespace zel
