// INI writers on several threads of one process exclude each other like
// separate processes do, and readers meanwhile always see a whole file.
#include <zelUtil/common/Crwini.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../ini_support.h"

namespace {

using initest::u;

TEST(IniThreads, WritersLoseNoUpdatesAndReadersSeeWholeFiles) {
  initest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("threads.ini");
  // The fixed section is written before any thread starts; the reader checks its anchor on every
  // pass, and the last check requires the file to still begin with exactly these bytes.
  initest::writeBytes(path, "; fixed part\n[fixed]\nanchor=present\n");
  constexpr int kThreads = 4;
  constexpr int kKeys = 40;

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    zel::Crwini ini;
    unsigned short out[255];
    while (!done.load()) {
      ini.ReadString(u("fixed").c_str(), u("anchor").c_str(), u(path).c_str(), out);
      if (initest::utf8(out) != "present") ++torn;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes before the thread runs.
    writers.emplace_back([&, t] {
      zel::Crwini ini;
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        // A return of 0 from WriteInt is counted as a failed write.
        if (ini.WriteInt(u("s").c_str(), u(key).c_str(), u(path).c_str(), t * 1000 + i) == 0) ++failures;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  // done is set only after every writer has joined, so the reader overlaps the whole writing
  // phase.
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  zel::Crwini ini;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
      // Each of the 4 * 40 keys must hold its own value, e.g. t3_7 holds 3007; a write lost to
      // another thread's shows up here as a wrong or missing value.
      EXPECT_EQ(ini.GetInt(u("s").c_str(), u(key).c_str(), u(path).c_str()),
                static_cast<unsigned long>(t * 1000 + i))
          << key;
    }
  }
  EXPECT_EQ(initest::readBytes(path).rfind("; fixed part\n[fixed]\nanchor=present\n", 0), 0u);
}

}  // namespace
