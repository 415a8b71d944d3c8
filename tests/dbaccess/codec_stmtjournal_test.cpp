// Statement journals that reach the disk: a keyed database whose statement journal
// spills to a temporary file (temporary store left on file) rolls a failed
// statement back intact, while the journal's bytes on the disk never show the
// rows' plain text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_testutil.h"

namespace {

using namespace codectest;

constexpr char kMarker[] = "zel-stmtj-PLAINTEXT-MARKER";
constexpr int kRows = 400;
constexpr char kDigestSql[] =
    "SELECT count(*) || ':' || sum(v LIKE 'zel-stmtj-%') || ':' || total(length(v)) || ':' || total(u) FROM t";

// What the probe saw of the statement journals on the disk while the failing
// statement ran: the largest such file and whether any held the marker.
struct JournalProbe {
  std::string dir;
  long long largest = -1;
  bool sawMarker = false;
};

// Looks at every open file of this process under the probe's folder (the
// engine's temporary files are deleted as soon as they are opened, so they
// are reached through the process's descriptors).
void inspectTempFiles(JournalProbe* p) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (ec || target.string().rfind(p->dir, 0) != 0) continue;
    std::vector<unsigned char> bytes = readBytes(e.path().string());
    p->largest = std::max<long long>(p->largest, (long long)bytes.size());
    std::string text(bytes.begin(), bytes.end());
    if (text.find(kMarker) != std::string::npos) p->sawMarker = true;
  }
}

// probe(id): on the last row, inspects the temporary files; returns a new
// value for the row that no longer holds the marker.
void probeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* p = static_cast<JournalProbe*>(sqlite3_user_data(ctx));
  if (sqlite3_value_int(argv[0]) == kRows) inspectTempFiles(p);
  sqlite3_result_text(ctx, "updated", -1, SQLITE_STATIC);
}

// The two ways a keyed connection keeps its temporary store on file: its
// temporary database was open before the key was given, or the key came by a
// raw PRAGMA key. A plain connection goes the same way.
enum class Keying { TempTableFirst, RawPragma, Plain };

TEST(CodecStatementJournal, SpilledJournalRollsBackAndHoldsNoPlainBytes) {
  ZEL_SKIP_ON_WINDOWS("the deleted temporary files are found through /proc");
  for (Keying how : {Keying::TempTableFirst, Keying::RawPragma, Keying::Plain}) {
    SCOPED_TRACE(int(how));
    TempDir dir;
    std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    TempDirectory useTmp(tmp);
    std::string path = dir.file("s.db");

    sqlite3* db = openDb(path);
    if (how == Keying::TempTableFirst) {
      ASSERT_EQ(exec(db, "CREATE TEMP TABLE keep(x); INSERT INTO keep VALUES(1)"), SQLITE_OK);
      ASSERT_EQ(sqlite3_key(db, "pw", 2), SQLITE_OK);
    } else if (how == Keying::RawPragma) {
      ASSERT_EQ(exec(db, "PRAGMA key='pw'"), SQLITE_OK);
    }
    ASSERT_EQ(query(db, "PRAGMA temp_store"), "0");  // statement journals may reach the disk
    // Rows of about 330 bytes, some 130 KiB of table pages: the failing
    // update's journal holds them all, past the engine's 64 KiB spill size.
    std::string fill = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<" +
                       std::to_string(kRows) + ") INSERT INTO t SELECT i, '" + kMarker +
                       "-' || i || '-' || hex(zeroblob(140)), i FROM c";
    ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, u INTEGER UNIQUE)"), SQLITE_OK);
    ASSERT_EQ(exec(db, fill), SQLITE_OK);

    JournalProbe probe;
    probe.dir = tmp;
    ASSERT_EQ(sqlite3_create_function(db, "probe", 1, SQLITE_UTF8, &probe, probeFn, nullptr, nullptr),
              SQLITE_OK);
    // The first statement puts every page of the table in the transaction's
    // journal; the engine then keeps the next statement's copies of those
    // pages in its statement journal.
    ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
    ASSERT_EQ(exec(db, "UPDATE t SET v = v || '.'; INSERT INTO t VALUES(0, 'kept', 0)"), SQLITE_OK);
    const std::string digest = query(db, kDigestSql);
    // The last row takes the unique value of the row the statement leaves
    // alone: the whole statement is undone from its journal, the transaction
    // stays open.
    EXPECT_EQ(exec(db, "UPDATE t SET v = probe(id), u = CASE WHEN id = " + std::to_string(kRows) +
                           " THEN 0 ELSE u + 100000 END WHERE id > 0"),
              SQLITE_CONSTRAINT);
    EXPECT_GT(probe.largest, 65536) << "the statement journal never reached the disk";
    EXPECT_FALSE(probe.sawMarker) << "plain rows in a statement journal on the disk";
    EXPECT_EQ(query(db, kDigestSql), digest);
    ASSERT_EQ(exec(db, "COMMIT"), SQLITE_OK);
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);

    const char* key = how == Keying::Plain ? nullptr : "pw";
    db = openDb(path, key);
    EXPECT_EQ(query(db, kDigestSql), digest);
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
    if (key) {
      std::vector<unsigned char> bytes = readBytes(path);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(kMarker), std::string::npos);
    }
  }
}

}  // namespace
