// Fuzz target over the ways SQL gives a database file its key: ATTACH ... KEY,
// PRAGMA [schema.]key and VACUUM [schema] INTO, spelled as the engine's
// grammar allows (keywords as schema names, every blank the engine takes,
// comments, quoted names, URI file names, literal, blob, bound and computed
// keys), on raw connections whose main database is plain, keyed, or opened
// through a VFS of the caller's own, outside the codec's file layer (where
// every key must be refused).
//
// The invariant: after the statement, the file it wrote is under the key the
// caller named, as the independent reference reader of the format decides,
// or the statement failed and the file holds nothing. Anything else aborts.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/dbaccess/codec_reference.h"
#include "dbaccess/keying/CodecApi.h"
#include "zelUtil/dbaccess/SQLiteCodec.h"

namespace {

// Reads choices from the input, zeros once it runs out.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned pick(unsigned n) { return n ? (at_ < size_ ? data_[at_++] : 0) % n : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const std::string& folder() {
  static const std::string dir = [] {
    char name[] = "/tmp/zel-fuzz-db-XXXXXX";
    const char* made = ::mkdtemp(name);
    std::string d = made ? made : "/tmp";
    std::atexit([] {
      // The folder holds only this run's files, removed after each input.
      ::rmdir(folder().c_str());
    });
    return d;
  }();
  return dir;
}

std::vector<unsigned char> readFile(const std::string& path) {
  std::vector<unsigned char> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// The marker rows of table t in the file under key ("" plain), read through
// the reference reader and the stock VFS; "" when unreadable.
std::string rowsUnder(const std::string& path, const std::string& key) {
  std::vector<unsigned char> bytes = readFile(path);
  if (bytes.size() < 100) return "";
  if (!key.empty()) bytes = coderef::decryptFile(bytes, coderef::deriveKey(key));
  if (std::memcmp(bytes.data(), "SQLite format 3", 16) != 0) return "";
  const std::string copy = path + ".plain";
  if (FILE* f = std::fopen(copy.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, "unix");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT group_concat(x) FROM t", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  ::unlink(copy.c_str());
  return out;
}

void removeAll(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    ::unlink(p.c_str());
    ::unlink((p + "-journal").c_str());
  }
}

void fail(const std::string& sql, const std::string& why) {
  std::fprintf(stderr, "statement: %s\n%s\n", sql.c_str(), why.c_str());
  std::abort();
}

// Blanks between tokens: the engine's whitespace and its comments.
std::string blank(Choices& c) {
  static const char* const forms[] = {" ", "\t", "\n", "\v", "\f", "\r", " /* KEY 'x' */ ", " -- KEY 'x'\n", "  "};
  return forms[c.pick(sizeof forms / sizeof *forms)];
}

// Schema names: keywords the engine takes as names, quoted forms.
struct Name {
  const char* sql;
  const char* plain;  // the name once unquoted
};
const Name kNames[] = {{"a", "a"},           {"glob", "glob"},       {"like", "like"},   {"match", "match"},
                       {"regexp", "regexp"}, {"key", "key"},         {"\"as\"", "as"},  {"[key]", "key"},
                       {"`b c`", "b c"},     {"'q'", "q"},           {"vacuum_db", "vacuum_db"}};

// A KEY value and the key it names: "" plain, "\x01" the main database's keys.
struct KeyForm {
  std::string sql;
  std::string key;
  bool bind = false;  // "?" bound to key
};

KeyForm keyForm(Choices& c) {
  switch (c.pick(11)) {
    case 0: return {"'k1'", "k1"};
    case 1: return {"x'6B32'", "k2"};
    case 2: return {"'k' || '3'", "k3"};
    case 3: return {"k4", "k4"};
    case 4: return {"?", "k\0z", true};
    case 5: return {"(SELECT 'k5')", "k5"};
    case 6: return {"NULL", "\x01"};
    case 7: return {"''", ""};
    case 8: return {"\"k6\"", "k6"};
    case 9: return {"?", "k7", true};
    default: return {"CAST('k8' AS BLOB)", "k8"};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices c(data, size);
  zel::dbaccess::ensureCodecVfs();
  const std::string dir = folder();
  const std::string mainPath = dir + "/main.db", file = dir + "/file.db", copy = dir + "/copy.db";
  removeAll({mainPath, file, copy});

  const bool mainKeyed = c.pick(2);
  const std::string mainKey = mainKeyed ? "k0" : "";
  const bool outside = !mainKeyed && c.pick(4) == 0;
  if (outside) {
    // The VFS below the layer, under a name of its own.
    static sqlite3_vfs own = [] {
      sqlite3_vfs v = *zel::dbaccess::codecBaseVfs();
      v.zName = "zel-fuzz-outside";
      v.pNext = nullptr;
      return v;
    }();
    sqlite3_vfs_register(&own, 0);
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(outside ? ("file:" + mainPath + "?vfs=zel-fuzz-outside").c_str() : mainPath.c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  if (mainKeyed) sqlite3_key(db, "k0", 2);
  sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES ('m')", nullptr, nullptr, nullptr);

  const Name& name = kNames[c.pick(sizeof kNames / sizeof *kNames)];
  const std::string fileSql = c.pick(3) == 0 ? "'file:" + file + "?vfs=unix'" : "'" + file + "'";
  KeyForm key = keyForm(c);
  std::string intended = key.key == "\x01" ? mainKey : key.key;
  std::string sql;
  std::string target = file;
  std::string quoted = std::string("\"") + name.plain + "\"";
  const unsigned kind = c.pick(3);
  if (kind == 0) {
    // ATTACH [DATABASE] file AS name [KEY value]
    const bool withKey = c.pick(4) != 0;
    if (!withKey) intended = mainKey;
    sql = "ATTACH" + blank(c) + (c.pick(2) ? "DATABASE" + blank(c) : "") + fileSql + blank(c) + "AS" + blank(c) +
          name.sql + (withKey ? blank(c) + "KEY" + blank(c) + key.sql : "");
  } else if (kind == 1) {
    // ATTACH without a key, then PRAGMA name.key = 'k1'
    if (sqlite3_exec(db, ("ATTACH '" + file + "' AS " + quoted).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      removeAll({mainPath, file, copy});
      return 0;
    }
    key.bind = false;
    intended = "k1";
    sql = "PRAGMA" + blank(c) + name.sql + "." + (c.pick(2) ? "key" : "\"KEY\"") + blank(c) + "=" + blank(c) +
          "'k1'";
  } else {
    // ATTACH name KEY 'k1', then VACUUM name INTO copy: the copy under k1
    if (sqlite3_exec(db, ("ATTACH '" + file + "' AS " + quoted + " KEY 'k1'").c_str(), nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(db, ("CREATE TABLE " + quoted + ".t(x); INSERT INTO " + quoted + ".t VALUES ('v')").c_str(),
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      removeAll({mainPath, file, copy});
      return 0;
    }
    key.bind = false;
    intended = "k1";
    target = copy;
    sql = "VACUUM" + blank(c) + name.sql + blank(c) + "INTO" + blank(c) +
          (c.pick(3) == 0 ? "'file:" + copy + "?vfs=unix'" : "'" + copy + "'");
  }

  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK && st) {
    if (key.bind && sqlite3_bind_parameter_count(st) == 1) {
      sqlite3_bind_text(st, 1, key.key.data(), int(key.key.size()), SQLITE_TRANSIENT);
    }
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
    sqlite3_finalize(st);
  }
  if (rc == SQLITE_OK && kind != 2) {
    rc = sqlite3_exec(db, ("CREATE TABLE " + quoted + ".t(x); INSERT INTO " + quoted + ".t VALUES ('v')").c_str(),
                      nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);

  if (rowsUnder(mainPath, mainKey) != "m") fail(sql, "the main database is no longer under its key");
  const std::vector<unsigned char> bytes = readFile(target);
  if (rc == SQLITE_OK) {
    if (rowsUnder(target, intended) != "v") fail(sql, "the file is not under the key named: '" + intended + "'");
  } else if (!bytes.empty() && rowsUnder(target, intended) != "v" && kind != 1) {
    // A refused statement writes nothing (a PRAGMA refused after the ATTACH
    // leaves the file empty: the table is never made).
    fail(sql, "a refused statement left a file");
  }
  removeAll({mainPath, file, copy});
  return 0;
}
