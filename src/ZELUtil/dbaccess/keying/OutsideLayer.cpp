// Keys on connections whose files the codec's file layer does not see.
//
// A connection whose main database is opened through a VFS that is not one of
// the layer's (a VFS the caller registered and names, or made the default
// after the library was loaded) keeps its files out of the codec's reach. The
// engine takes "PRAGMA key" there as a pragma it does not know and drops
// ATTACH's KEY value, so both would return SQLITE_OK and leave the file
// plain. Each connection is looked at as it opens (an automatic extension,
// which the engine runs once the main database is open); one outside the
// layer gets a guard that makes those statements fail instead, before they
// touch a file:
//  - its authorizer refuses "PRAGMA [schema.]key" and "PRAGMA rekey" (and
//    their hexkey, textkey, hexrekey and textrekey spellings) with a value,
//    as the statement is prepared (SQLITE_AUTH, "not authorized");
//  - its statement trace reads the KEY value of each ATTACH as the statement
//    starts. One that names a key makes the ATTACH fail before it opens its
//    file: the connection's limit of attached databases is 0 while the
//    statement runs (SQLITE_ERROR, "too many attached databases - max 0"),
//    and is put back as the next statement starts. An ATTACH without KEY, or
//    with a NULL or empty one, attaches plain as before.
// Each refusal is written to the engine's log (SQLITE_AUTH) with its reason.
// The guard holds the connection's authorizer and trace callback: a caller
// that sets its own replaces the guard. A connection under the layer, the
// wrapper's included, is left as it is, and costs one look at its main file.
#include "dbaccess/keying/OutsideLayer.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "dbaccess/keying/AttachKey.h"
#include "dbaccess/vfs/CodecVfs.h"

namespace zel {
namespace dbaccess {

namespace {

// Connections whose limit of attached databases a refused ATTACH set to 0,
// with the limit to put back.
std::mutex g_heldMutex;
std::unordered_map<sqlite3*, int> g_heldLimits;
std::atomic<int> g_held{0};

void putLimitBack(sqlite3* db, bool closing) {
  if (g_held.load(std::memory_order_acquire) == 0) return;
  int limit = 0;
  {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    auto it = g_heldLimits.find(db);
    if (it == g_heldLimits.end()) return;
    limit = it->second;
    g_heldLimits.erase(it);
    g_held.fetch_sub(1, std::memory_order_release);
  }
  // A limit the caller changed meanwhile stays as the caller set it.
  if (!closing && sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1) == 0) sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, limit);
}

int refuseKeyPragmas(void*, int action, const char* name, const char* value, const char*, const char*) {
  if (action != SQLITE_PRAGMA || name == nullptr || value == nullptr || value[0] == '\0') return SQLITE_OK;
  static const char* const kKeying[] = {"key", "hexkey", "textkey", "rekey", "hexrekey", "textrekey"};
  if (std::none_of(std::begin(kKeying), std::end(kKeying),
                   [&](const char* k) { return sqlite3_stricmp(name, k) == 0; })) {
    return SQLITE_OK;
  }
  sqlite3_log(SQLITE_AUTH, "PRAGMA %s refused: the connection's files are not under the codec's file layer", name);
  return SQLITE_DENY;
}

// Whether the ATTACH statement st, starting now, names a key: its KEY value
// is anything but absent, NULL or empty (a value that cannot be worked out
// counts as a key).
bool namesAKey(sqlite3_stmt* st) {
  sqlite3* evaluator = nullptr;
  if (sqlite3_open_v2(":memory:", &evaluator, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
    sqlite3_close(evaluator);
    return true;
  }
  const AttachKey key = attachKeyOf(st, evaluator);
  sqlite3_close(evaluator);
  return key.kind != AttachKey::Inherit && key.kind != AttachKey::Plain && key.kind != AttachKey::NotAttach;
}

int watchStatements(unsigned type, void*, void* p, void*) {
  if (type == SQLITE_TRACE_CLOSE) {
    putLimitBack(static_cast<sqlite3*>(p), true);
    return 0;
  }
  if (type != SQLITE_TRACE_STMT) return 0;
  sqlite3_stmt* st = static_cast<sqlite3_stmt*>(p);
  sqlite3* db = sqlite3_db_handle(st);
  putLimitBack(db, false);
  const char* sql = sqlite3_sql(st);
  // VACUUM's own ATTACH has no KEY.
  if (!isAttachSql(sql) || isEngineVacuumAttach(sql) || !namesAKey(st)) return 0;
  sqlite3_log(SQLITE_AUTH, "ATTACH refused: its KEY cannot take effect, the connection's files are not under the "
                           "codec's file layer");
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  std::lock_guard<std::mutex> lock(g_heldMutex);
  if (g_heldLimits.emplace(db, limit).second) g_held.fetch_add(1, std::memory_order_release);
  return 0;
}

// The automatic extension: runs inside sqlite3_open, once the main database
// is open. A main file that the layer opened, even through a VFS of the
// caller's stacked over it, is under the layer; so is an in-memory or
// temporary database of a connection on one of the layer's VFSes.
int guardIfOutside(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_vfs* vfs = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) == SQLITE_OK && isCodecLayer(vfs)) {
    return SQLITE_OK;
  }
  if (codecFileOf(db, "main") != nullptr) return SQLITE_OK;
  sqlite3_set_authorizer(db, refuseKeyPragmas, nullptr);
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_CLOSE, watchStatements, nullptr);
  return SQLITE_OK;
}

}  // namespace

void guardConnectionsOutsideLayer() {
  // The engine calls the entry point with the arguments of an extension's.
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(guardIfOutside));
}

}  // namespace dbaccess
}  // namespace zel
