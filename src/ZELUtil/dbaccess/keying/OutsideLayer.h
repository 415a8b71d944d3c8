// Connections whose files the codec's file layer does not see (see
// OutsideLayer.cpp): keying statements there fail instead of doing nothing.
#ifndef ZELUTIL_DBACCESS_OUTSIDELAYER_H
#define ZELUTIL_DBACCESS_OUTSIDELAYER_H

namespace zel {
namespace dbaccess {

// Makes every connection opened from now on look at where its main database
// lives, and guard itself when that is outside the layer. Registers an
// automatic extension with the engine; calling it again does nothing until
// the engine forgets it (sqlite3_reset_auto_extension, sqlite3_shutdown).
void guardConnectionsOutsideLayer();

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_OUTSIDELAYER_H
