// Keying of encrypted SQLite databases.
//
// sqlite3_key gives a connection's main database its key (nothing is read or
// written; a wrong key shows at the first read as SQLITE_NOTADB). sqlite3_rekey
// rewrites every page of the main database under a new key, or in plain form
// when the key is null or empty, in one write transaction.
#ifndef ZELUTIL_DBACCESS_SQLITECODEC_H
#define ZELUTIL_DBACCESS_SQLITECODEC_H

#include <zelUtil/zelExport.h>

struct sqlite3;

extern "C" {
ZEL_API int sqlite3_key(sqlite3* db, const void* key, int length);
ZEL_API int sqlite3_rekey(sqlite3* db, const void* key, int length);
}

#endif  // ZELUTIL_DBACCESS_SQLITECODEC_H
