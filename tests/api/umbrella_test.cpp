// The library as a caller sees it: the umbrella header alone, linked against
// the shared library. One short road through every family, so a missing export
// shows up as a link error here.
#include <zelUtil/zelUtil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Widens each ASCII byte to one UTF-16 unit; the cast through unsigned char keeps a byte above
// 0x7F from sign-extending.
std::basic_string<unsigned short> u16(const char* ascii) {
  std::basic_string<unsigned short> s;
  for (const char* p = ascii; *p; ++p) s.push_back(static_cast<unsigned char>(*p));
  return s;
}

// A job that only bumps a shared counter, so the test can see from outside that the queue ran it
// exactly once.
struct CountingJob : zel::mt::ZELJob {
  explicit CountingJob(std::atomic<int>* counter) : counter_(counter) {}
  void execute() override { ++*counter_; }
  std::atomic<int>* counter_;
};

}  // namespace

TEST(Api, JobQueueRunsAJob) {
  std::atomic<int> counter{0};
  {
    zel::mt::ZELMTJobQueue queue;
    queue.addJob(new CountingJob(&counter));
    // Polls up to 200 times at 10 ms, about two seconds, and stops as soon as the job has run; the
    // queue is destroyed at the closing brace, before the count is checked.
    for (int i = 0; i < 200 && counter.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(counter.load(), 1);
}

TEST(Api, CommonToolsConvertGbk) {
  const char gbk[] = "\xD6\xD0";
  // Both conversions hand back new[] arrays that the caller frees with delete[], as done below.
  char* utf8 = zel::ZELCommonTool::AnsiToUTF8(gbk);
  EXPECT_STREQ(utf8, "\xE4\xB8\xAD");
  char* back = zel::ZELCommonTool::UTF8ToAnsi(utf8);
  EXPECT_STREQ(back, gbk);
  delete[] utf8;
  delete[] back;
  // -2147483647 - 1 spells INT_MIN without the literal 2147483648, which does not fit an int.
  EXPECT_EQ(zel::ZELCommonTool::intToStr(-2147483647 - 1), "-2147483648");
}

TEST(Api, PinyinOfGbkText) {
  EXPECT_EQ(zel::py::PYSupport::GetFullPy("\xD6\xD0\xB9\xFA", nullptr), "zhongguo");
  EXPECT_EQ(zel::py::PYSupport::GetPyHead("\xD6\xD0\xB9\xFA", ","), "z,g,");
}

TEST(Api, DatabaseRoundTrip) {
  zel::dbaccess::SQLiteUtilDB db;
  ASSERT_EQ(db.openDB(":memory:"), 0);
  ASSERT_EQ(db.execute("CREATE TABLE t(x TEXT); INSERT INTO t VALUES('\xD6\xD0');", nullptr), 0);
  {
    // The query lives in its own scope so it is gone before closeDB runs.
    zel::dbaccess::SQLiteUtilExec q = db.execQuery("SELECT x FROM t");
    ASSERT_TRUE(q.isValid());
    ASSERT_TRUE(q.nextRow());
    EXPECT_EQ(q.getStringValue(0), "\xD6\xD0");
  }
  EXPECT_EQ(db.getVersion(), "3.5.2");
  EXPECT_EQ(db.closeDB(), 0);
}

TEST(Api, ZipMemoryRoundTrip) {
  std::vector<char> block(4096);
  HZIP w = CreateZip(block.data(), static_cast<unsigned int>(block.size()), nullptr);
  ASSERT_NE(w, nullptr);
  const char text[] = "hello, archive";
  // sizeof text - 1 leaves out the terminating NUL, so the item holds 14 bytes.
  ASSERT_EQ(ZipAdd(w, u16("a.txt").c_str(), const_cast<char*>(text), sizeof text - 1), ZIPRES_SUCCESS);
  void* data = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(ZipGetMemory(w, &data, &length), ZIPRES_SUCCESS);
  std::vector<char> archive(static_cast<char*>(data), static_cast<char*>(data) + length);
  ASSERT_EQ(CloseZipZ(w), ZIPRES_SUCCESS);

  HZIP r = OpenZip(archive.data(), static_cast<unsigned int>(archive.size()), nullptr);
  ASSERT_NE(r, nullptr);
  ZIPENTRY entry;
  ASSERT_EQ(GetZipItem(r, 0, &entry), ZIPRES_SUCCESS);
  EXPECT_EQ(std::basic_string<unsigned short>(entry.name), u16("a.txt"));
  // The zeroed 64-byte buffer leaves a NUL after the 14 extracted bytes, so EXPECT_STREQ can
  // compare it as a string.
  char out[64] = {};
  ASSERT_EQ(UnzipItem(r, 0, out, sizeof out), ZIPRES_SUCCESS);
  EXPECT_STREQ(out, text);
  EXPECT_EQ(CloseZipU(r), ZIPRES_SUCCESS);

  char message[64];
  // 7 is the length of "Success", which the call returns here.
  EXPECT_EQ(FormatZipMessageZ(ZIPRES_SUCCESS, message, sizeof message), 7u);
  EXPECT_STREQ(message, "Success");
}
