// Keying and re-keying of a connection's databases.
//
// sqlite3_key and attachCodec give a database file a PageCodec (see
// CodecVfs.h); nothing is read or written, and a wrong key shows at the first
// read. The file layer is registered here with the keying's hooks: an
// attached file that learns its connection gets its key from the value the
// wrapper armed (setPendingAttachKey), from the running ATTACH statement, or
// from the main database; PRAGMA key keys the main database.
//
// sqlite3_rekey rewrites every page of the main database in one write
// transaction of the engine: a second, read-only connection on the same file
// (keyed with the read key, taking no locks) is copied page for page into the
// main database with the backup interface. The copy journals each old image
// under the read key and the commit writes every page under the write key; the
// lock-byte page is skipped and content, rowids and page numbers stay as they
// were. The main file's write lock is taken with the connection's busy handler
// before the copy starts and kept by the file layer until the copy's own
// transaction takes it over, so no other writer can slip in between.
#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/wipe.h"
#include "dbaccess/keying/CodecApi.h"
#include "dbaccess/vfs/CodecVfs.h"
#include "dbaccess/keying/ConnectionLock.h"
#include "dbaccess/keying/AttachKey.h"
#include "dbaccess/keying/OutsideLayer.h"

namespace zel {
namespace dbaccess {

namespace {

std::mutex g_pendingMutex;
std::unordered_map<sqlite3*, AttachKey> g_pending;  // armed by the wrapper

// The main database's codec copied, when it is in force: what an attached
// database without a KEY value of its own takes.
void inheritMainKeys(sqlite3* db, CodecFileState* f) {
  PageCodec* mainCodec = fileCodec(codecFileOf(db, "main"));
  if (mainCodec && mainCodec->inForce()) setFileCodec(f, mainCodec->clone());
}

// Runs one statement and returns its first column of the first row as an
// integer in *value (when given), and the statement's result.
int queryInt(sqlite3* db, const char* sql, sqlite3_int64* value) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    if (value) *value = sqlite3_column_int64(stmt, 0);
    rc = SQLITE_OK;
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
  }
  int frc = sqlite3_finalize(stmt);
  return rc != SQLITE_OK ? rc : frc;
}

std::string queryText(sqlite3* db, const char* sql) {
  std::string out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    if (const unsigned char* t = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(stmt);
  return out;
}

// A new, empty keyed database gets the format's 1024-byte pages. (Temporary
// files need nothing here: once a key is given the file layer stores every
// one of them under a throw-away key.) Safe while the engine parses another statement of the
// connection: the page_size pragma only records the size, touching no file.
void settleKeyedDatabase(sqlite3* db, const char* schema, CodecFileState* f) {
  if (!fileIsEmpty(f)) return;
  char* sql = sqlite3_mprintf("PRAGMA \"%w\".page_size=1024", schema);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_free(sql);
}

int attachCodecImpl(sqlite3* db, int i, const void* key, int length, bool settle) {
  if (!db) return SQLITE_OK;
  // A database without a file of ours (in memory, or a temporary one such as
  // a main database opened with an empty name) keeps no key, but the caller
  // asked for its pages to stay off the disk in plain form: the temporary
  // files take their cipher from now on.
  if (key && length > 0) noteKeyGiven();
  if (i == 1) return SQLITE_OK;  // the temporary database is never keyed
  const char* schema = sqlite3_db_name(db, i);
  if (!schema) return SQLITE_OK;
  CodecFileState* f = codecFileOf(db, schema);
  if (!f) return SQLITE_OK;  // no file of ours: an in-memory database
  if (key && length > 0) {
    setFileCodec(f, PageCodec::forPassword(key, length));
    if (settle) settleKeyedDatabase(db, schema, f);
  } else if (i != 0 && length < 0) {
    inheritMainKeys(db, f);
  }
  return SQLITE_OK;
}

// The page count of the main database, in a transaction that holds its write
// lock; the lock stays with the file layer after the transaction ends.
int lockForRekey(sqlite3* db, CodecFileState* f, sqlite3_int64* pageCount) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = queryInt(db, "PRAGMA main.page_count", pageCount);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
  }
  holdFileLock(f);
  rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    releaseLockHold(f);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

// Copies every page of the main database onto itself through a lock-free
// reader keyed with the read key. Returns SQLITE_OK once committed; on failure
// the copy's transaction is still open (the caller settles the keys first,
// then rolls it back) and *backupOut holds it.
int copyAllPages(sqlite3* db, const PageCodec& codec, sqlite3** srcOut, sqlite3_backup** backupOut) {
  const char* path = sqlite3_db_filename(db, "main");
  sqlite3* src = nullptr;
  // Private to this thread, so without a mutex of its own: the backup then
  // takes only db's, which the re-key already holds (no second lock whose
  // order against db's could differ).
  int rc = sqlite3_open_v2(path, &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, codecVfsName());
  *srcOut = src;
  if (rc != SQLITE_OK) return rc;
  CodecFileState* sf = codecFileOf(src, "main");
  if (!sf) return SQLITE_CANTOPEN;
  setFileNoLock(sf);
  if (auto reader = codec.readerOfStoredPages()) setFileCodec(sf, std::move(reader));
  sqlite3_backup* backup = sqlite3_backup_init(db, "main", src, "main");
  if (!backup) return sqlite3_errcode(db);
  *backupOut = backup;
  rc = sqlite3_backup_step(backup, -1);
  if (rc != SQLITE_DONE) return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  *backupOut = nullptr;
  return sqlite3_backup_finish(backup);
}

// After a plain database is encrypted, its rollback journal may still hold
// the plain pages the re-key journaled: kept for the next transaction in
// persist mode or under exclusive locking. The journal is cut to nothing
// under the database's write lock, when no transaction of ours can need it.
int scrubPlainJournal(sqlite3* db, CodecFileState* f) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = truncateJournal(f);
  int end = sqlite3_exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return rc != SQLITE_OK ? rc : end;
}

}  // namespace

int attachCodec(sqlite3* db, int i, const void* key, int length) {
  return attachCodecImpl(db, i, key, length, true);
}

namespace {

}  // namespace

bool statementRunning(sqlite3* db) {
  for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st)) {
    if (sqlite3_stmt_busy(st)) return true;
  }
  return false;
}

namespace {

// The schema name under which connection db has database file f, or null.
const char* schemaOf(sqlite3* db, CodecFileState* f) {
  for (int i = 0; const char* schema = sqlite3_db_name(db, i); ++i) {
    if (i != 1 && codecFileOf(db, schema) == f) return schema;
  }
  return nullptr;
}

// The keying pragmas, by name: "key" and its spellings "textkey" (the same
// text) and "hexkey" (the key's bytes in hexadecimal digits), and the
// re-keying ones ("rekey", "textrekey", "hexrekey").
struct KeyPragma {
  bool known = false;
  bool hex = false;
  bool rekey = false;
  const char* name = "";
};

KeyPragma keyPragmaNamed(const char* name) {
  static const KeyPragma kAll[] = {
      {true, false, false, "key"},  {true, false, false, "textkey"},  {true, true, false, "hexkey"},
      {true, false, true, "rekey"}, {true, false, true, "textrekey"}, {true, true, true, "hexrekey"},
  };
  for (const KeyPragma& p : kAll) {
    if (sqlite3_stricmp(name, p.name) == 0) return p;
  }
  return KeyPragma{};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Key bytes decoded from a pragma's hexadecimal value, wiped when dropped.
// The room is taken once, so no copy is left behind in freed memory.
struct HexKey {
  std::vector<unsigned char> bytes;
  ~HexKey() {
    if (!bytes.empty()) crypto::wipe(bytes.data(), bytes.size());
  }
};

// Decodes text, hexadecimal digits in pairs, into *key; false when text is
// anything else.
bool decodeHex(const char* text, HexKey* key) {
  const size_t n = std::strlen(text);
  if (n % 2 != 0) return false;
  key->bytes.reserve(n / 2);
  for (size_t i = 0; i < n; i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    key->bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// PRAGMA [schema.]key and its spellings: keys the database whose file the
// pragma reached, the one its schema names. Inside an open transaction the
// pages already read or written are under the old key, so a new one would
// leave the file under two: refused. A temporary database (f null: the
// temporary schema, or a main database opened with an empty name) keeps no
// key, but from then on its pages, like every scratch file's, take their
// throw-away cipher. The re-keying pragmas are refused: they arrive while
// the engine parses the statement, where the re-key's own transaction and
// copy of every page cannot run, so sqlite3_rekey does it.
int keyFromPragma(sqlite3* db, CodecFileState* f, const char* name, const char* value, char** message) {
  const KeyPragma pragma = keyPragmaNamed(name);
  if (!pragma.known) return SQLITE_NOTFOUND;
  if (!value) return SQLITE_OK;  // no key given: nothing changes
  if (pragma.rekey) {
    *message = sqlite3_mprintf("PRAGMA %s is not supported; use sqlite3_rekey", pragma.name);
    return SQLITE_ERROR;
  }
  HexKey hex;
  if (pragma.hex && !decodeHex(value, &hex)) {
    *message = sqlite3_mprintf("PRAGMA hexkey needs its key as pairs of hexadecimal digits");
    return SQLITE_ERROR;
  }
  const void* key = pragma.hex ? static_cast<const void*>(hex.bytes.data()) : value;
  const int length = pragma.hex ? int(hex.bytes.size()) : int(std::strlen(value));
  if (!f) {
    if (length > 0) noteKeyGiven();
    return SQLITE_OK;
  }
  if (!db) {
    *message = sqlite3_mprintf("no database to key");
    return SQLITE_ERROR;
  }
  if (!sqlite3_get_autocommit(db)) {
    *message = sqlite3_mprintf("cannot change the key within a transaction");
    return SQLITE_ERROR;
  }
  if (statementRunning(db)) {
    *message = sqlite3_mprintf("cannot change the key while a statement of the connection runs");
    return SQLITE_ERROR;
  }
  const char* schema = schemaOf(db, f);
  if (!schema) {
    *message = sqlite3_mprintf("no database to key");
    return SQLITE_ERROR;
  }
  if (fileShared(f)) {
    *message = sqlite3_mprintf("cannot key a database shared with another connection");
    return SQLITE_ERROR;
  }
  if (length == 0) return SQLITE_OK;  // no key: nothing changes
  setFileCodec(f, PageCodec::forPassword(key, length));
  settleKeyedDatabase(db, schema, f);
  return SQLITE_OK;
}

// The KEY value of the ATTACH statement that connection db is running, for
// an ATTACH the wrapper did not arm (a caller's own connection). The engine
// evaluates the value only to drop it, so it is read from the statement's
// text and its bound values; an expression other than a literal is
// evaluated on a private in-memory connection, never on db, whose ATTACH is
// half done. VACUUM INTO's copy names the schema it copies in
// *vacuumedSchema. No running ATTACH means no KEY clause.
AttachKey keyOfRunningAttach(sqlite3* db, std::string* vacuumedSchema) {
  AttachKey key;
  key.kind = AttachKey::Inherit;
  sqlite3_stmt* running = nullptr;
  sqlite3_stmt* vacuum = nullptr;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st)) {
    if (!sqlite3_stmt_busy(st)) continue;
    if (isVacuumIntoSql(sqlite3_sql(st), nullptr)) vacuum = st;
    if (!isAttachSql(sqlite3_sql(st))) continue;
    if (running) {  // two ATTACHes under way: which file is whose cannot be told
      key.kind = AttachKey::Unknown;
      return key;
    }
    running = st;
  }
  // VACUUM INTO attaches its copy with an ATTACH of its own, without a KEY:
  // the copy takes the key of the database it copies.
  if (vacuum && (!running || isEngineVacuumAttach(sqlite3_sql(running)))) {
    key.kind = AttachKey::Inherit;
    if (!isVacuumIntoSql(sqlite3_sql(vacuum), vacuumedSchema)) key.kind = AttachKey::Unknown;
    return key;
  }
  if (!running) return key;
  sqlite3* evaluator = nullptr;
  if (sqlite3_open_v2(":memory:", &evaluator, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
    sqlite3_close(evaluator);
    key.kind = AttachKey::Unknown;
    return key;
  }
  key = attachKeyOf(running, evaluator);
  sqlite3_close(evaluator);
  return key;
}

void keyAttachedFile(sqlite3* db, CodecFileState* f) {
  AttachKey key;
  bool armed = false;
  {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    auto it = g_pending.find(db);
    if (it != g_pending.end()) {
      key = it->second;
      armed = true;
    }
  }
  if (!armed) {
    std::string vacuumed;
    key = keyOfRunningAttach(db, &vacuumed);
    if (!vacuumed.empty()) {
      // The copy of a VACUUM INTO: under the copied database's key, or plain.
      PageCodec* source = fileCodec(codecFileOf(db, vacuumed.c_str()));
      if (source && source->inForce()) setFileCodec(f, source->clone());
      return;
    }
  }
  switch (key.kind) {
    case AttachKey::Bytes:
      setFileCodec(f, PageCodec::forPassword(key.bytes.data(), int(key.bytes.size())));
      break;
    case AttachKey::Plain:
      break;
    case AttachKey::Invalid:
    case AttachKey::Unknown:
      // Never attach plain, or under another key, what was meant to be
      // keyed: the ATTACH fails ("authorization denied").
      sqlite3_log(SQLITE_AUTH, "ATTACH refused: %s",
                  key.kind == AttachKey::Invalid ? kInvalidKeyMessage : "its KEY value could not be worked out");
      refuseFile(f, SQLITE_AUTH);
      break;
    default:
      inheritMainKeys(db, f);
  }
}

const KeyingHooks kHooks = {keyAttachedFile, keyFromPragma};

// The layer is the process's default from the moment the library is loaded,
// so a connection the caller opens itself, before any call of ours, gets the
// same keying and the same scratch-file cipher as the wrapper's connections;
// one opened outside it refuses keys (OutsideLayer.cpp).
[[maybe_unused]] const bool g_registeredAtLoad = (ensureCodecVfs(), guardConnectionsOutsideLayer(), true);

}  // namespace

void ensureCodecVfs() { registerCodecVfs(&kHooks); }

sqlite3_vfs* codecBaseVfs() {
  ensureCodecVfs();
  return layerBase();
}

void placeBelowCodec(sqlite3_vfs* layer) {
  ensureCodecVfs();
  setLayerBase(layer);
}

const char* codecVfsName() {
  ensureCodecVfs();
  // Again after a caller's sqlite3_shutdown, which makes the engine forget it.
  guardConnectionsOutsideLayer();
  return "zelcodec";
}

void setPendingAttachKey(sqlite3* db, const AttachKey& key) {
  if (!db) return;
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  g_pending[db] = key;
}

void clearPendingAttachKey(sqlite3* db) {
  {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    auto it = g_pending.find(db);
    if (it == g_pending.end()) return;
    g_pending.erase(it);
  }
  // The ATTACH is over, so SQL may run again: settle any keyed attached file
  // that is still empty.
  for (int i = 2; const char* schema = sqlite3_db_name(db, i); ++i) {
    CodecFileState* f = codecFileOf(db, schema);
    PageCodec* codec = fileCodec(f);
    if (codec && codec->inForce() && fileIsEmpty(f)) settleKeyedDatabase(db, schema, f);
  }
}

void settleKeyedConnection(sqlite3* db) {
  if (!db) return;
  CodecFileState* f = codecFileOf(db, "main");
  PageCodec* codec = fileCodec(f);
  if (codec && codec->inForce()) settleKeyedDatabase(db, "main", f);
}

}  // namespace dbaccess
}  // namespace zel

using zel::dbaccess::CodecFileState;
using zel::dbaccess::PageCodec;

namespace {

// True when the main database of db is a file on disk that does not pass
// through the codec's file layer (a connection opened with another VFS, or
// before the layer was registered): a key given to it could not take effect,
// and its pages would go on reaching the disk in plain form.
bool keyCannotReachFile(sqlite3* db) {
  if (zel::dbaccess::codecFileOf(db, "main") != nullptr) return false;
  const char* name = sqlite3_db_filename(db, "main");
  return name != nullptr && name[0] != '\0';
}

// True when the main database's file belongs to another connection that
// shares its cache: one file has one codec, and a key given here would
// replace the other connection's.
bool sharesItsFile(sqlite3* db) {
  return zel::dbaccess::fileShared(zel::dbaccess::codecFileOf(db, "main"));
}

// A negative length means the key runs up to its zero byte, as the engine's
// own text arguments do.
int keyLength(const void* key, int length) {
  return key && length < 0 ? int(std::strlen(static_cast<const char*>(key))) : length;
}

// Refuses a keying step inside the caller's open transaction: the pages it
// has read or written are under the old key. The engine's own refusal of a
// nested BEGIN leaves the message ("cannot start a transaction within a
// transaction"); the caller's transaction stays as it was.
bool refusedInsideTransaction(sqlite3* db) {
  if (sqlite3_get_autocommit(db)) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  return true;
}

}  // namespace

extern "C" int sqlite3_key(sqlite3* db, const void* key, int length) {
  if (!db) return SQLITE_MISUSE;
  zel::dbaccess::ConnectionLock lock(db);
  length = keyLength(key, length);
  if (key && length > 0) {
    // A statement of the connection still running would read on under the
    // new key, and could spill what it reads to files made before it.
    if (keyCannotReachFile(db) || sharesItsFile(db) || zel::dbaccess::statementRunning(db)) return SQLITE_MISUSE;
    if (refusedInsideTransaction(db)) return SQLITE_ERROR;
  }
  return zel::dbaccess::attachCodec(db, 0, key, length);
}

// Re-keys the main database; see the file comment for how pages are
// rewritten. After a failure the keys are as they were and the file is
// unchanged (its transaction rolled back).
extern "C" int sqlite3_rekey(sqlite3* db, const void* key, int length) {
  using namespace zel::dbaccess;
  if (!db) return SQLITE_MISUSE;
  // The whole re-key runs under the connection's mutex: no statement of
  // another thread can slip in between its steps, which share one lock of
  // the file and one state of the codec.
  ConnectionLock lock(db);
  length = keyLength(key, length);
  CodecFileState* f = codecFileOf(db, "main");
  PageCodec* current = fileCodec(f);
  bool newKey = key && length != 0;
  bool wasEncrypted = current && current->inForce();
  if (!newKey && !wasEncrypted) return SQLITE_OK;
  if (!f) {
    if (keyCannotReachFile(db)) return SQLITE_MISUSE;
    // In memory or temporary: no pages of its own on the disk, and the
    // temporary files take their cipher from now on.
    if (newKey) noteKeyGiven();
    return SQLITE_OK;
  }
  if (sharesItsFile(db)) return SQLITE_MISUSE;

  // The re-key is one transaction of its own: inside the caller's it would
  // commit or lose the caller's work.
  if (refusedInsideTransaction(db)) return SQLITE_ERROR;

  // WAL is not part of the encrypted format: leave it first.
  if (sqlite3_stricmp(queryText(db, "PRAGMA main.journal_mode").c_str(), "wal") == 0) {
    int rc = sqlite3_exec(db, "PRAGMA main.journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    if (sqlite3_stricmp(queryText(db, "PRAGMA main.journal_mode").c_str(), "wal") == 0) return SQLITE_BUSY;
  }

  // A new database gets the format's page size before its first transaction
  // fixes the engine's default.
  if (newKey && fileIsEmpty(f)) sqlite3_exec(db, "PRAGMA main.page_size=1024", nullptr, nullptr, nullptr);

  sqlite3_int64 pageCount = 0;
  int rc = lockForRekey(db, f, &pageCount);
  if (rc != SQLITE_OK) return rc;

  // Prepare the keys: reads stay under the current key, writes go under the new one.
  // (A plain file's codec is in force before the file gets it, so the file
  // takes the keyed methods.)
  if (wasEncrypted) {
    current->beginRekey(key, length);
  } else {
    auto fresh = std::make_unique<PageCodec>();
    fresh->beginRekey(key, length);
    setFileCodec(f, std::move(fresh));
  }
  PageCodec* codec = fileCodec(f);

  sqlite3* src = nullptr;
  sqlite3_backup* backup = nullptr;
  if (pageCount > 0) rc = copyAllPages(db, *codec, &src, &backup);
  bool success = rc == SQLITE_OK;

  // Settle the keys; on failure before the rollback, so the journal's old
  // images go back to the file under the key they came from.
  const bool inForce = success ? codec->commitRekey() : codec->abandonRekey();
  if (!inForce) setFileCodec(f, nullptr);
  if (backup) sqlite3_backup_finish(backup);  // rolls the copy back
  if (src) sqlite3_close(src);
  releaseLockHold(f);
  if (success && fileCodec(f)) settleKeyedDatabase(db, "main", f);
  if (success && !wasEncrypted) rc = scrubPlainJournal(db, f);
  return rc;
}
