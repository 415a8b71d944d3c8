// INI writes across processes: two writers of one file lose none of each
// other's keys, a writer killed at any moment leaves the old file or the new
// one, never a torn one, and the next writer clears its temporary copy.
#include <zelUtil/common/Crwini.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "ini_support.h"
#include "support/child.h"

namespace {

using initest::readBytes;
using initest::u;
using initest::writeBytes;

// Writes keys prefix0..prefix(count-1) with their numbers as values; returns
// the number of failed writes.
int writeKeys(const std::string& path, const std::string& prefix, int count) {
  zel::Crwini ini;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string key = prefix + std::to_string(i);
    failures += ini.WriteInt(u("s").c_str(), u(key).c_str(), u(path).c_str(), i) == 0;
  }
  return failures;
}

// The child writer of TwoWritersLoseNoUpdates: arg is the file's path. It
// says it is ready and starts when the parent says go (files beside the INI
// file), so both write at the same time.
constexpr int kKeys = 200;
ZEL_CHILD_ROLE(iniKeyWriter) {
  writeBytes(arg + ".ready", "");
  for (int waited = 0; !std::filesystem::exists(arg + ".go"); ++waited) {
    if (waited > 60000) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return writeKeys(arg, "child_", kKeys) == 0 ? 0 : 1;
}

// The child writer of KilledWriterLeavesOldOrNewFile: rewrites the counter of
// the file at arg until it is killed.
ZEL_CHILD_ROLE(iniCounterWriter) {
  zel::Crwini ini;
  for (int i = 1;; ++i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08d", i % 100000000);
    ini.WriteString(u("gen").c_str(), u("counter").c_str(), u(arg).c_str(), u(digits).c_str());
  }
}

TEST(IniProcesses, TwoWritersLoseNoUpdates) {
  initest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("shared.ini");
  const std::string fixture =
      "; shared by two writers\n[s]\n; keys follow\n\n; about t\n[t]\nkeep=1\n";
  writeBytes(path, fixture);

  zeltest::Child child;
  ASSERT_TRUE(child.start("iniKeyWriter", path));
  for (int waited = 0; !std::filesystem::exists(path + ".ready"); ++waited) {
    ASSERT_LT(waited, 60000) << "the child writer did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writeBytes(path + ".go", "");  // both start together
  EXPECT_EQ(writeKeys(path, "parent_", kKeys), 0);
  EXPECT_EQ(child.wait(), 0);

  zel::Crwini ini;
  for (const char* prefix : {"child_", "parent_"}) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = prefix + std::to_string(i);
      EXPECT_EQ(ini.GetInt(u("s").c_str(), u(key).c_str(), u(path).c_str()), static_cast<unsigned long>(i))
          << key;
    }
  }
  // Without the new keys, the file is the fixture: comments and order intact.
  std::istringstream lines(readBytes(path));
  std::string line, rest;
  while (std::getline(lines, line)) {
    if (line.rfind("child_", 0) != 0 && line.rfind("parent_", 0) != 0) rest += line + "\n";
  }
  EXPECT_EQ(rest, fixture);
}

TEST(IniProcesses, KilledWriterLeavesOldOrNewFile) {
  initest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("big.ini");
  // Large enough that rewriting it takes many write calls.
  std::string fixture = "; a large file\n[big]\n";
  for (int i = 0; i < 4000; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "key%05d=value of some length for key number %05d\n", i, i);
    fixture += line;
  }
  const std::string counterLine = "counter=";
  fixture += "[gen]\n" + counterLine + "00000000\n; trailer\n";
  const std::size_t digitsAt = fixture.rfind(counterLine) + counterLine.size();

  for (int round = 0; round < 4; ++round) {
    writeBytes(path, fixture);
    zeltest::Child child;
    ASSERT_TRUE(child.start("iniCounterWriter", path));
    // Kill the writer after its first complete rewrite, a little later each round.
    zel::Crwini ini;
    unsigned short out[255];
    for (int waited = 0; waited < 60000; ++waited) {
      ini.ReadString(u("gen").c_str(), u("counter").c_str(), u(path).c_str(), out);
      if (initest::utf8(out) != "00000000") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round * 1700));
    child.kill();
    child.wait();

    std::string after = readBytes(path);
    ASSERT_EQ(after.size(), fixture.size()) << "round " << round;
    const std::string digits = after.substr(digitsAt, 8);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    after.replace(digitsAt, 8, "00000000");
    EXPECT_TRUE(after == fixture) << "round " << round << ": the file differs beyond the counter";

    // Whatever temporary copy the killed writer left, the next writer removes.
    ASSERT_EQ(ini.WriteString(u("gen").c_str(), u("next").c_str(), u(path).c_str(), u("1").c_str()), 1u);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename(), "big.ini") << "round " << round;
    }
  }
}

// A killed writer's temporary copy is "<file>.tmp" and six characters beside
// the file. The next writer of that file removes such copies (it holds the
// file's lock, so none of them is being written); other files stay.
TEST(IniProcesses, NextWriterRemovesAKilledWritersCopy) {
  initest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("app.ini");
  writeBytes(path, "[s]\nk=1\n");
  writeBytes(dir.file("app.ini.tmpQ3xZ9a"), "[s]\nk=half");
  const char* kept[] = {"app.ini.tmp", "app.ini.tmpQ3xZ9a7", "other.ini.tmpQ3xZ9a", "app.ini.bak"};
  for (const char* name : kept) writeBytes(dir.file(name), "x");
  zel::Crwini ini;
  ASSERT_EQ(ini.WriteString(u("s").c_str(), u("k").c_str(), u(path).c_str(), u("2").c_str()), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("app.ini.tmpQ3xZ9a")));
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  EXPECT_EQ(readBytes(path), "[s]\nk=2\n");
}

}  // namespace
