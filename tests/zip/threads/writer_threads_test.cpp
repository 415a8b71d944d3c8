// Writers on different threads are independent: each builds its own archive,
// encrypted with its own header bytes, while the others run.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zelUtil/zip/ZipWriter.h>

#include "../writer_support.h"

using namespace zipwtest;

TEST(ZipWriterThreads, ConcurrentWritersProduceCompleteArchives) {
  constexpr int kThreads = 4;
  std::vector<std::string> archives(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &archives] {
      const std::string data = sampleData(60000, static_cast<std::uint32_t>(t + 1));
      std::vector<char> block(1 << 20);
      HZIP hz = CreateZip(block.data(), static_cast<unsigned>(block.size()), "pw");
      if (hz == nullptr) return;
      for (int i = 0; i < 8; ++i) {
        const std::u16string name = U("item" + std::to_string(i) + (i % 2 ? ".gz" : ".txt"));
        if (ZipAdd(hz, W(name.c_str()), const_cast<char*>(data.data()), static_cast<unsigned>(data.size())) != 0) {
          break;
        }
      }
      void* p = nullptr;
      unsigned long len = 0;
      if (ZipGetMemory(hz, &p, &len) == ZIPRES_SUCCESS) archives[t].assign(static_cast<char*>(p), len);
      CloseZipZ(hz);
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> headers;
  for (const std::string& a : archives) {
    const Archive parsed = parseArchive(a);
    ASSERT_EQ(parsed.entries.size(), 8u);
    for (const Central& e : parsed.entries) {
      EXPECT_EQ(e.flags, 0x0009);
      EXPECT_EQ(e.uncompressed, 60000u);
      headers.insert(a.substr(parseLocal(a, e.offset).dataAt, 12));
    }
  }
  // Every thread seeds its own generator: no two items share header bytes.
  EXPECT_EQ(headers.size(), 8u * kThreads);
}
