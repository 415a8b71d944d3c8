// Cost of the page codec: one workload (bulk inserts, a full scan, random
// point lookups) on a plain and on an encrypted database, 1024-byte pages and
// a small page cache so pages really pass through the file layer, reported
// together with their ratio. When the sqlite3 and sqlcipher shells are
// installed, the same workload runs through both (SQLCipher with and without
// its per-page HMAC) in child processes, since SQLCipher's library exports the
// same symbols as the system engine; their ratio is reported beside ours.
//
// The per-page figures set the codec beside the cipher's own cost: the two
// MD5s, the AES-128 key setup and the CBC pass of one 1 KB page, called
// through OpenSSL with everything fetched and allocated beforehand
// ("cipher/openssl"), against the codec's transform of a page read
// ("codec/read-page") and written ("codec/write-page").
//
//   bench_db [--rows=N] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <openssl/evp.h>

#include "dbaccess/keying/CodecApi.h"
#include "dbaccess/page/PageCodec.h"

namespace {

namespace fs = std::filesystem;

int g_rows = 200000;
int g_lookups = 20000;
std::map<std::string, double> g_seconds;  // best time of each variant

std::string workloadSql() {
  std::string n = std::to_string(g_rows), l = std::to_string(g_lookups);
  return "PRAGMA cache_size=100;\n"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);\n"
         "BEGIN;\n"
         "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM s WHERE i<" + n + ") "
         "INSERT INTO t(v) SELECT printf('%08d-%s', i, hex(randomblob(24))) FROM s;\n"
         "COMMIT;\n"
         "SELECT count(*), sum(length(v)) FROM t;\n"
         "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM s WHERE i<" + l + ") "
         "SELECT sum(length((SELECT v FROM t WHERE id = (i * 7919) % " + n + " + 1))) FROM s;\n";
}

fs::path scratchFile(const char* name) {
  fs::path dir = fs::temp_directory_path() / "zel_bench_db";
  fs::create_directories(dir);
  fs::path p = dir / name;
  fs::remove(p);
  fs::remove(fs::path(p.string() + "-journal"));
  return p;
}

void record(const std::string& name, double seconds) {
  auto it = g_seconds.find(name);
  if (it == g_seconds.end() || seconds < it->second) g_seconds[name] = seconds;
}

// The workload in this process, through the codec layer.
void BM_Library(benchmark::State& state, bool encrypted) {
  zel::dbaccess::ensureCodecVfs();
  std::string sql = workloadSql();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path path = scratchFile(encrypted ? "enc.db" : "plain.db");
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (encrypted) sqlite3_key(db, "benchmark key", 13);
    sqlite3_exec(db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
    }
    record(encrypted ? "library encrypted" : "library plain",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}

// The workload through a shell in a child process; prefix holds the keying
// pragmas of that shell.
void BM_Shell(benchmark::State& state, const char* shell, const char* prefix, const char* label) {
  std::string probe = std::string(shell) + " -version >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    state.SkipWithError("shell not installed");
    for (auto _ : state) {
    }
    return;
  }
  fs::path script = scratchFile("workload.sql");
  std::ofstream(script) << prefix << "PRAGMA page_size=1024;\n" << workloadSql();
  for (auto _ : state) {
    fs::path db = scratchFile("shell.db");
    std::string cmd = std::string(shell) + " '" + db.string() + "' < '" + script.string() + "' >/dev/null";
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("shell failed");
    record(label, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void ratio(const char* what, const char* enc, const char* plain) {
  if (g_seconds.count(enc) && g_seconds.count(plain) && g_seconds[plain] > 0) {
    std::printf("  %-44s %.3f s / %.3f s = %.2fx\n", what, g_seconds[enc], g_seconds[plain],
                g_seconds[enc] / g_seconds[plain]);
  }
}

// One page through OpenSSL alone: the digest and the cipher fetched once,
// contexts made once, and per page only the work the format needs.
void BM_CipherOpenSsl(benchmark::State& state, bool encrypt) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(cctx, aes, nullptr, nullptr, encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(cctx, 0);
  unsigned char page[1024] = {}, keyIn[24] = {1, 2, 3}, ivIn[16] = {4, 5, 6}, key[16], iv[16];
  uint32_t n = 1;
  for (auto _ : state) {
    std::memcpy(keyIn + 16, &n, 4);
    std::memcpy(ivIn, &n, 4);
    unsigned int len = 0;
    EVP_DigestInit_ex2(mctx, md, nullptr);
    EVP_DigestUpdate(mctx, keyIn, sizeof keyIn);
    EVP_DigestFinal_ex(mctx, key, &len);
    EVP_DigestInit_ex2(mctx, md, nullptr);
    EVP_DigestUpdate(mctx, ivIn, sizeof ivIn);
    EVP_DigestFinal_ex(mctx, iv, &len);
    EVP_CipherInit_ex2(cctx, nullptr, key, iv, encrypt ? 1 : 0, nullptr);
    int out = 0;
    EVP_CipherUpdate(cctx, page, &out, page, sizeof page);
    benchmark::DoNotOptimize(page);
    ++n;
  }
  EVP_CIPHER_CTX_free(cctx);
  EVP_MD_CTX_free(mctx);
  EVP_CIPHER_free(aes);
  EVP_MD_free(md);
}

void BM_CodecPage(benchmark::State& state, bool read) {
  auto codec = zel::dbaccess::PageCodec::forPassword("benchmark key", 13);
  unsigned char page[1024] = {};
  uint32_t n = 1;
  // Fresh page numbers, as in a scan: the codec's cache of page keys never
  // serves, so this is the whole per-page cost.
  for (auto _ : state) {
    if (read) {
      codec->decryptStored(n++, page, sizeof page);
      benchmark::DoNotOptimize(page);
    } else {
      benchmark::DoNotOptimize(codec->encryptForDatabase(n++, page, sizeof page));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      g_rows = std::atoi(argv[i] + 7);
      g_lookups = g_rows / 10;
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      --i;
    }
  }
  benchmark::RegisterBenchmark("cipher/openssl/decrypt", BM_CipherOpenSsl, false);
  benchmark::RegisterBenchmark("cipher/openssl/encrypt", BM_CipherOpenSsl, true);
  benchmark::RegisterBenchmark("codec/read-page", BM_CodecPage, true);
  benchmark::RegisterBenchmark("codec/write-page", BM_CodecPage, false);
  benchmark::RegisterBenchmark("library/plain", BM_Library, false)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("library/encrypted", BM_Library, true)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("sqlite3-shell/plain", BM_Shell, "sqlite3", "", "shell plain")
      ->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("sqlcipher/no-hmac", BM_Shell, "sqlcipher",
                               "PRAGMA key='benchmark key';\nPRAGMA cipher_use_hmac=OFF;\nPRAGMA cipher_page_size=1024;\n",
                               "sqlcipher no hmac")
      ->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("sqlcipher/hmac", BM_Shell, "sqlcipher",
                               "PRAGMA key='benchmark key';\nPRAGMA cipher_page_size=1024;\n", "sqlcipher hmac")
      ->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nEncryption overhead, %d rows, full scan, %d lookups (best of the runs):\n", g_rows, g_lookups);
  ratio("this library, encrypted / plain", "library encrypted", "library plain");
  ratio("SQLCipher without HMAC / sqlite3 shell plain", "sqlcipher no hmac", "shell plain");
  ratio("SQLCipher with HMAC / sqlite3 shell plain", "sqlcipher hmac", "shell plain");
  fs::remove_all(fs::temp_directory_path() / "zel_bench_db");
  return 0;
}
