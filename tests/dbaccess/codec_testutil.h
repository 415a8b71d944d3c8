// Helpers shared by the codec tests: a scratch folder, connections opened
// through the codec layer with the raw engine API, small queries, file bytes
// and the sqlite3 shell as an outside peer.
#ifndef ZEL_TESTS_DBACCESS_CODEC_TESTUTIL_H
#define ZEL_TESTS_DBACCESS_CODEC_TESTUTIL_H

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbaccess/keying/CodecApi.h"
#include "support/platform.h"

namespace codectest {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir : public zeltest::TempDir {
 public:
  TempDir() : zeltest::TempDir("zelcodec") {}
};

// The engine's own VFS for files, below every layer of ours.
#ifdef _WIN32
constexpr const char* kStockVfs = "win32";
#else
constexpr const char* kStockVfs = "unix";
#endif

// sql with the stock VFS this system has wherever it names "vfs=unix".
inline std::string onStockVfs(std::string sql) {
  const std::string stock = kStockVfs;
  for (std::size_t at = 0; (at = sql.find("vfs=unix", at)) != std::string::npos; at += 4 + stock.size()) {
    sql.replace(at + 4, 4, stock);
  }
  return sql;
}

// Points the engine's temporary files at a folder for the test's lifetime.
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& dir) : saved_(sqlite3_temp_directory) {
    sqlite3_temp_directory = sqlite3_mprintf("%s", dir.c_str());
  }
  ~TempDirectory() {
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = saved_;
  }

 private:
  char* saved_;
};

// Opens path read-write (created when missing) through the codec layer, with
// a busy timeout and, when key is given, sqlite3_key.
inline sqlite3* openDb(const std::string& path, const char* key = nullptr, int busyMs = 5000) {
  zel::dbaccess::ensureCodecVfs();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_busy_timeout(db, busyMs);
  if (key) sqlite3_key(db, key, int(std::string(key).size()));
  return db;
}

inline int exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// The first column of the first row as text; "ERR:<code>" when it fails.
inline std::string query(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return "ERR:" + std::to_string(rc);
  rc = sqlite3_step(st);
  std::string out;
  if (rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "NULL";
  } else if (rc != SQLITE_DONE) {
    out = "ERR:" + std::to_string(rc);
  }
  sqlite3_finalize(st);
  return out;
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the sqlite3 shell on a database with one SQL text; its standard output.
inline std::string shell(const std::string& path, const std::string& sql) {
  std::string cmd = "sqlite3 '" + path + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline bool haveShell() { return std::system("sqlite3 -version >/dev/null 2>&1") == 0; }

// Fills a table t(id INTEGER PRIMARY KEY, v TEXT) with rows of varied size,
// some spilling onto overflow pages, in one transaction.
inline void fillRows(sqlite3* db, int rows, int seed = 1) {
  exec(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)");
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &st, nullptr);
  for (int i = 0; i < rows; ++i) {
    std::string v(size_t(20 + (i * 37 + seed) % (i % 17 == 0 ? 3000 : 200)), char('a' + (i + seed) % 26));
    sqlite3_bind_text(st, 1, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
}

// A digest of the table's content that any intact copy reproduces.
inline std::string contentDigest(sqlite3* db) {
  return query(db, "SELECT count(*) || ':' || total(length(v)) || ':' || total(id * unicode(v)) FROM t");
}

}  // namespace codectest

#endif  // ZEL_TESTS_DBACCESS_CODEC_TESTUTIL_H
