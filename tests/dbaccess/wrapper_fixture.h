// Shared helpers of the database wrapper tests: a scratch folder per test and
// the sqlite3 shell as an independent reader of the files we write.
#ifndef ZELUTIL_TESTS_DBACCESS_WRAPPER_FIXTURE_H
#define ZELUTIL_TESTS_DBACCESS_WRAPPER_FIXTURE_H

#include <zelUtil/dbaccess/SQLiteUtil.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/platform.h"

namespace zeltest {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = std::filesystem::u8path(temp_.path());
  }
  std::string path(const std::string& name) const { return temp_.file(name); }

  TempDir temp_{"zel-db"};
  std::filesystem::path dir_;
};

// Runs the sqlite3 shell on file with sql; returns its standard output and
// standard error together, without the final newline.
inline std::string sqliteShell(const std::string& file, const std::string& sql) {
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  const std::string command = "sqlite3 -batch " + quote(file) + " " + quote(sql) + " 2>&1";
  std::string out;
  if (!kCanRunPeers) return out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs sql through the wrapper and fails the test with the engine's message
// when it does not succeed.
inline void run(zel::dbaccess::SQLiteUtilDB& db, const std::string& sql) {
  char* error = nullptr;
  const int rc = db.execute(sql, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
}

// The integer in the first column of the first row of sql, or -1.
inline long long scalar(zel::dbaccess::SQLiteUtilDB& db, const std::string& sql) {
  zel::dbaccess::SQLiteUtilExec q = db.execQuery(sql);
  return q.nextRow() ? q.getInt64Value(0) : -1;
}

}  // namespace zeltest

#endif  // ZELUTIL_TESTS_DBACCESS_WRAPPER_FIXTURE_H
