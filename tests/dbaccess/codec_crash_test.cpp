// Crash safety of keyed databases: a child process is killed (SIGKILL, or
// TerminateProcess on Windows) at
// many points of a re-key and of ordinary encrypted commits, and the parent
// reopens the file. Kill points are counted file operations (writes, syncs,
// truncations, deletions) seen by a small VFS stacked on the codec layer, so
// every phase is hit: journal writes, the sync, page writes, the journal's
// deletion. Hot journals left behind are decoded with the reference reader:
// checksums cover the stored bytes and images are under the read key. Two
// processes writing one encrypted file at once lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "codec_reference.h"
#include "codec_testutil.h"
#include "forwarding_vfs.h"
#include "support/child.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using namespace codectest;

// ---- a VFS that counts file operations and kills the process at one ------

std::atomic<long> g_events{0};
long g_killAt = -1;  // -1: count only

// The process ends at once, as a crash or a kill from outside ends it.
void killSelf() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  ::kill(::getpid(), SIGKILL);
#endif
}

void event() {
  long n = ++g_events;
  if (n == g_killAt) killSelf();
}

ForwardingVfs g_killer;

// Registers "killer" over the codec layer (not as the default).
void registerKiller() {
  static bool done = false;
  if (done) return;
  done = true;
  zel::dbaccess::ensureCodecVfs();
  makeForwardingVfs(&g_killer, sqlite3_vfs_find(nullptr), "killer", false);
  g_killer.beforeChange = event;
  sqlite3_vfs_register(&g_killer.vfs, 0);
}

sqlite3* openKiller(const std::string& path, const char* key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "killer");
  sqlite3_busy_timeout(db, 10000);
  if (key) sqlite3_key(db, key, int(std::strlen(key)));
  return db;
}

// The work a child does: a role of support/child.h, given its files as the
// lines of its argument after the first two (the operation to die at, -1 for
// none, and the file that gets the count of operations when the work ends).
struct Job {
  long killAt = -1;
  std::string countFile;
  std::vector<std::string> files;
};

Job jobOf(const std::string& arg) {
  std::istringstream in(arg);
  Job job;
  std::string line;
  std::getline(in, line);
  job.killAt = std::stol(line);
  std::getline(in, job.countFile);
  while (std::getline(in, line)) job.files.push_back(line);
  return job;
}

// Runs the work of job in this process, counting operations from zero; its
// exit code.
int runJob(const std::string& arg, int (*work)(const Job&)) {
  registerKiller();
  const Job job = jobOf(arg);
  g_events = 0;
  g_killAt = job.killAt;
  int rc = work(job);
  const long n = g_events;
  FILE* f = std::fopen(job.countFile.c_str(), "w");
  if (f == nullptr || std::fprintf(f, "%ld", n) <= 0) rc = 1;
  if (f != nullptr) std::fclose(f);
  return rc;
}

// Runs role in a child process that is killed at file operation killAt
// (never, for -1); returns the number of operations the work took when it ran
// to its end, or -1 when the child was killed.
long runChild(long killAt, const char* role, const std::vector<std::string>& files) {
  const std::string countFile = files.front() + ".count";
  std::remove(countFile.c_str());
  std::string arg = std::to_string(killAt) + "\n" + countFile;
  for (const std::string& f : files) arg += "\n" + f;
  zeltest::Child child;
  if (!child.start(role, arg)) return -2;
  const int status = child.wait();
  if (status == -1 || status == 137) return -1;  // killed (Windows gives the code it was ended with)
  EXPECT_EQ(status, 0) << "child work failed";
  long n = -2;
  if (FILE* f = std::fopen(countFile.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &n) != 1) n = -2;
    std::fclose(f);
  }
  return n;
}

// The works, each also a role a child runs.

int rekeyWork(const Job& job) {
  sqlite3* c = openKiller(job.files[0], "old");
  sqlite3_exec(c, "PRAGMA cache_size=100", nullptr, nullptr, nullptr);
  int rc = sqlite3_rekey(c, "new", 3);
  sqlite3_close(c);
  return rc == SQLITE_OK ? 0 : 1;
}
ZEL_CHILD_ROLE(crashRekey) { return runJob(arg, rekeyWork); }

// Batch b inserts 200 rows, then adds one to n of every row, so after K
// batches each row of batch b has n = K - b + 1.
int commitsWork(const Job& job) {
  sqlite3* c = openKiller(job.files[0], "key");
  sqlite3_exec(c, "PRAGMA cache_size=20", nullptr, nullptr, nullptr);
  for (int b = 1; b <= 4; ++b) {
    std::string sql = "BEGIN; WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM s WHERE i<200) "
                      "INSERT INTO t(batch, n, pad) SELECT " +
                      std::to_string(b) + ", 0, printf('%.*c', 300, 'p') FROM s; UPDATE t SET n = n + 1; COMMIT;";
    if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  }
  sqlite3_close(c);
  return 0;
}
ZEL_CHILD_ROLE(crashCommits) { return runJob(arg, commitsWork); }

int pageSizesWork(const Job& job) {
  sqlite3* c = openKiller(job.files[0], "k0");
  exec(c, "PRAGMA page_size=4096");
  if (exec(c, "VACUUM") != SQLITE_OK) return 1;
  sqlite3* src = openDb(job.files[1]);
  sqlite3_backup* b = sqlite3_backup_init(c, "main", src, "main");
  int step = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
  if (b) sqlite3_backup_finish(b);
  sqlite3_close(src);
  if (step == SQLITE_DONE) return 1;  // must be refused
  if (exec(c, "INSERT INTO t(v) VALUES ('after')") != SQLITE_OK) return 1;
  sqlite3_close(c);
  return 0;
}
ZEL_CHILD_ROLE(crashPageSizes) { return runJob(arg, pageSizesWork); }

int rekeysWork(const Job& job) {
  sqlite3* c = nullptr;
  sqlite3_open_v2(job.files[0].c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, "killer");
  sqlite3_busy_timeout(c, 10000);
  sqlite3_key(c, "k0", 2);
  std::thread writer([c] {
    for (int i = 0; i < 30; ++i) sqlite3_exec(c, "INSERT INTO t(v) VALUES ('w')", nullptr, nullptr, nullptr);
  });
  int failed = 0;
  for (const char* k : {"k1", "k2"}) failed += sqlite3_rekey(c, k, 2) != SQLITE_OK;
  writer.join();
  sqlite3_close(c);
  return failed;
}
ZEL_CHILD_ROLE(crashRekeys) { return runJob(arg, rekeysWork); }

// One of two writers of one file: who, then the file.
ZEL_CHILD_ROLE(sharedWriter) {
  const std::size_t cut = arg.find('\n');
  const std::string who = arg.substr(0, cut), path = arg.substr(cut + 1);
  sqlite3* c = openDb(path, "shared", 20000);
  // Locking is what is at stake here, not durability: skip the syncs.
  sqlite3_exec(c, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  for (int i = 0; i < 150; ++i) {
    std::string sql = "BEGIN IMMEDIATE; INSERT INTO t(who, i) VALUES(" + who + "," + std::to_string(i) + "); COMMIT;";
    if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  }
  sqlite3_close(c);
  return 0;
}

// The records of a hot journal, decoded with the reference format: page
// number to decrypted image. Checks each checksum over the stored bytes.
std::map<uint32_t, std::vector<unsigned char>> decodeHotJournal(const std::vector<unsigned char>& j,
                                                               const coderef::Key& key, int* records) {
  static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  auto be = [&](size_t o) {
    return (uint32_t(j[o]) << 24) | (uint32_t(j[o + 1]) << 16) | (uint32_t(j[o + 2]) << 8) | j[o + 3];
  };
  std::map<uint32_t, std::vector<unsigned char>> out;
  *records = 0;
  if (j.size() < 28 || std::memcmp(j.data(), magic, 8) != 0) return out;
  const uint32_t sector = be(20), page = be(24);
  size_t off = 0;
  while (off + 28 <= j.size() && std::memcmp(&j[off], magic, 8) == 0) {
    uint32_t nRec = be(off + 8), nonce = be(off + 12);
    size_t rec = off + sector;
    if (nRec == 0 || nRec == 0xffffffffu) nRec = uint32_t((j.size() - rec) / (page + 8));
    for (uint32_t r = 0; r < nRec && rec + page + 8 <= j.size(); ++r, rec += page + 8) {
      uint32_t pgno = be(rec);
      std::vector<unsigned char> image(j.begin() + rec + 4, j.begin() + rec + 4 + page);
      uint32_t sum = nonce;
      for (int i = int(page) - 200; i > 0; i -= 200) sum += image[i];
      EXPECT_EQ(be(rec + 4 + page), sum) << "checksum of record for page " << pgno;
      coderef::cryptPage(key, pgno, image.data(), page, false);
      out.emplace(pgno, std::move(image));  // the first image of a page is the one restored
      ++*records;
    }
    off = (rec + sector - 1) / sector * sector;
  }
  return out;
}

TEST(CodecCrash, KilledRekeyLeavesTheOldOrTheNewKey) {
  registerKiller();
  TempDir dir;
  std::string base = dir.file("base.db"), path = dir.file("work.db");
  sqlite3* db = openDb(base, "old");
  fillRows(db, 12000);
  std::string digest = contentDigest(db);
  sqlite3_close(db);
  auto baseBytes = readBytes(base);
  ASSERT_GT(baseBytes.size(), 2u << 20);

  writeBytes(path, baseBytes);
  long total = runChild(-1, "crashRekey", {path});
  ASSERT_GT(total, 100);
  {
    sqlite3* c = openDb(path, "new");
    EXPECT_EQ(contentDigest(c), digest) << "a re-key run to its end leaves the new key";
    sqlite3_close(c);
  }

  const int points = 30;
  std::string outcomes;
  int hotJournals = 0;
  for (int i = 0; i < points; ++i) {
    long at = 1 + (total - 1) * i / (points - 1);
    writeBytes(path, baseBytes);
    std::remove((path + "-journal").c_str());
    EXPECT_EQ(runChild(at, "crashRekey", {path}), -1) << "killed at " << at;
    int records = 0;
    decodeHotJournal(readBytes(path + "-journal"), coderef::deriveKey("old"), &records);
    if (records > 0) ++hotJournals;
    char opened = '?';
    for (const char* key : {"old", "new"}) {
      sqlite3* c = openDb(path, key);
      if (contentDigest(c) == digest && query(c, "PRAGMA integrity_check") == "ok") opened = key[0];
      sqlite3_close(c);
      if (opened != '?') break;
    }
    outcomes += opened;
    EXPECT_NE(opened, '?') << "killed at operation " << at << " of " << total;
  }
  // The old key up to the commit (the journal's deletion, the last operation
  // counted), the new one after it.
  EXPECT_EQ(outcomes.front(), 'o');
  EXPECT_GT(hotJournals, points / 2) << "most kill points fall inside the re-key's transaction";
  EXPECT_EQ(outcomes.find('o', outcomes.find('n')), std::string::npos) << outcomes;
}

TEST(CodecCrash, KilledCommitsRecoverAndJournalsHoldEncryptedImages) {
  registerKiller();
  TempDir dir;
  std::string path = dir.file("work.db");
  sqlite3* db = openDb(path, "key");
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, batch INT, n INT, pad TEXT)");
  sqlite3_close(db);
  auto baseBytes = readBytes(path);
  const coderef::Key key = coderef::deriveKey("key");

  writeBytes(path, baseBytes);
  long total = runChild(-1, "crashCommits", {path});
  ASSERT_GT(total, 20);

  const int points = 16;
  int hotJournals = 0;
  for (int i = 0; i < points; ++i) {
    long at = 1 + (total - 1) * i / (points - 1);
    writeBytes(path, baseBytes);
    std::remove((path + "-journal").c_str());
    runChild(at, "crashCommits", {path});

    int records = 0;
    auto images = decodeHotJournal(readBytes(path + "-journal"), key, &records);
    if (records > 0) ++hotJournals;

    sqlite3* c = openDb(path, "key");
    EXPECT_EQ(query(c, "PRAGMA integrity_check"), "ok") << "killed at " << at;
    int count = std::stoi(query(c, "SELECT count(*) FROM t"));
    EXPECT_EQ(count % 200, 0) << "a batch is all there or not at all";
    EXPECT_EQ(query(c, "SELECT count(*) FROM t WHERE n != " + std::to_string(count / 200) + " - batch + 1"), "0");
    sqlite3_close(c);

    // Recovery put each journaled image back: the file's pages decrypt to them.
    auto plain = coderef::decryptFile(readBytes(path), key);
    for (const auto& [pgno, image] : images) {
      size_t off = size_t(pgno - 1) * image.size();
      if (off + image.size() > plain.size()) continue;  // beyond the restored size
      if (pgno == 1) continue;  // page 1's counters change with the next commit
      EXPECT_TRUE(std::equal(image.begin(), image.end(), plain.begin() + off)) << "page " << pgno;
    }
  }
  EXPECT_GT(hotJournals, 0) << "some kill points fall after the journal was synced";
}

// The key a file is under, of candidates, judged by the reference reader:
// page 1 decrypts to a database header. "?" when none fits.
std::string keyOfFile(const std::string& path, const std::vector<std::string>& candidates) {
  const auto bytes = readBytes(path);
  for (const auto& k : candidates) {
    auto plain = coderef::decryptFile(bytes, coderef::deriveKey(k));
    if (plain.size() >= 16 && std::memcmp(plain.data(), "SQLite format 3", 16) == 0) return k;
  }
  return "?";
}

// Killed anywhere in a refused page-size change (PRAGMA and VACUUM, a backup
// from a file of other pages) or a re-key beside a writer thread of the same
// connection, the file reopens under one of the keys it had, whole, with
// every row it held before.
TEST(CodecCrash, KilledPageSizeChangesAndRekeysBesideAWriterLoseNothing) {
  registerKiller();
  TempDir dir;
  const std::string base = dir.file("base.db"), path = dir.file("work.db"), other = dir.file("other.db");
  sqlite3* db = openDb(base, "k0");
  fillRows(db, 300);
  sqlite3_close(db);
  db = openDb(other);
  exec(db, "PRAGMA page_size=4096");
  fillRows(db, 50, 7);
  sqlite3_close(db);
  const auto baseBytes = readBytes(base);

  const std::vector<std::string> files = {path, other};
  int kills = 0;
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "re-keys beside a writer" : "page sizes");
    writeBytes(path, baseBytes);
    std::remove((path + "-journal").c_str());
    const char* const role = which ? "crashRekeys" : "crashPageSizes";
    const long total = runChild(-1, role, files);
    ASSERT_GT(total, 20);
    const int points = 60;
    for (int i = 0; i < points; ++i) {
      const long at = 1 + (total - 1) * i / (points - 1);
      writeBytes(path, baseBytes);
      std::remove((path + "-journal").c_str());
      if (runChild(at, role, files) == -1) ++kills;
      // The engine plays a hot journal back on the first read under the
      // key the file had before the interrupted transaction.
      std::string opened = "?";
      for (const char* k : {"k0", "k1", "k2"}) {
        sqlite3* c = openDb(path, k);
        const bool whole = query(c, "PRAGMA integrity_check") == "ok" &&
                           query(c, "SELECT count(*) FROM t WHERE v NOT IN ('w', 'after')") == "300";
        sqlite3_close(c);
        if (whole) {
          opened = k;
          break;
        }
      }
      EXPECT_NE(opened, "?") << "killed at operation " << at << " of " << total;
      EXPECT_EQ(keyOfFile(path, {"k0", "k1", "k2"}), opened) << at;
    }
  }
  EXPECT_GE(kills, 100);
}

TEST(CodecCrash, TwoProcessesWritingLoseNothing) {
  TempDir dir;
  std::string path = dir.file("shared.db");
  sqlite3* db = openDb(path, "shared");
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, who INT, i INT)");
  sqlite3_close(db);
  zeltest::Child writers[2];
  for (int who = 0; who < 2; ++who) ASSERT_TRUE(writers[who].start("sharedWriter", std::to_string(who) + "\n" + path));
  for (zeltest::Child& w : writers) EXPECT_EQ(w.wait(), 0);
  db = openDb(path, "shared");
  EXPECT_EQ(query(db, "SELECT count(*) || '/' || count(DISTINCT who || ':' || i) FROM t"), "300/300");
  EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
}

}  // namespace
