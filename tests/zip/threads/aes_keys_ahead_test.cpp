// The reader derives the keys of the AES items after the one it reads on a
// helper thread. Whatever order items are read in, each must come out exactly
// (keys found ahead, keys the helper is still deriving, keys derived on the
// spot); a wrong password must fail every item; closing the archive while
// the helper is at work must neither hang nor race.
#include <gtest/gtest.h>

#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../writer_support.h"

using namespace zipwtest;

namespace {

const char* const kPassword = "ahead pass";

struct Fixture {
  TempDir dir;
  std::string archive = dir.file("a.zip");
  std::vector<std::string> contents;  // by item index
};

// An AES archive of many small items (one of a single byte) with a folder
// between them, written through worker threads.
void writeArchive(Fixture& f) {
  HZIP hz = CreateZip(W(U(f.archive).c_str()), kPassword);
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(ZipSetEncryption(hz, ZIP_ENCRYPTION_AES256), ZIPRES_SUCCESS);
  std::vector<std::u16string> names;
  for (int i = 0; i < 40; ++i) {
    f.contents.push_back(i == 7 ? std::string("x") : sampleData(10 + 731 * i, i));
    names.push_back(U("item" + std::to_string(i) + ".bin"));
  }
  std::vector<ZIPITEM> batch;
  for (int i = 0; i < 40; ++i) {
    if (i == 20) batch.push_back(ZIPITEM{ZIPITEM_FOLDER, W(u"folder"), nullptr, nullptr, nullptr, 0, 0});
    batch.push_back(ZIPITEM{ZIPITEM_MEMORY, W(names[i].c_str()), nullptr, &f.contents[i][0], nullptr,
                            static_cast<unsigned int>(f.contents[i].size()), 0});
  }
  f.contents.insert(f.contents.begin() + 20, std::string());  // the folder
  ASSERT_EQ(ZipAddItems(hz, batch.data(), static_cast<unsigned int>(batch.size()), 2, nullptr, nullptr),
            ZIPRES_SUCCESS);
  ASSERT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

unsigned long extract(HZIP hz, int index, std::string* out) {
  ZIPENTRY e;
  const unsigned long r = GetZipItem(hz, index, &e);
  if (r != ZIPRES_SUCCESS) return r;
  out->assign(static_cast<std::size_t>(e.uncompressedSize) + 1, '\0');
  const unsigned long u = UnzipItem(hz, index, &(*out)[0], static_cast<unsigned int>(out->size()));
  out->resize(static_cast<std::size_t>(e.uncompressedSize));
  return u;
}

TEST(AesKeysAhead, EveryReadingOrderGivesExactItems) {
  Fixture f;
  writeArchive(f);
  const int n = static_cast<int>(f.contents.size());
  std::vector<int> forward(n);
  for (int i = 0; i < n; ++i) forward[i] = i;
  std::vector<int> backward(forward.rbegin(), forward.rend());
  std::vector<int> jumps;  // every third, then back to the start and on
  for (int i = 0; i < n; i += 3) jumps.push_back(i);
  for (int i = 0; i < n; ++i) jumps.push_back(i);
  std::vector<int> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const std::vector<std::pair<const char*, std::vector<int>>> orders = {
      {"forward", forward}, {"backward", backward}, {"jumps", jumps}, {"shuffled", shuffled}};
  for (const auto& order : orders) {
    HZIP hz = OpenZip(W(U(f.archive).c_str()), kPassword);
    ASSERT_NE(hz, nullptr);
    for (int index : order.second) {
      std::string got;
      ASSERT_EQ(extract(hz, index, &got), ZIPRES_SUCCESS) << order.first << ", item " << index;
      EXPECT_TRUE(got == f.contents[index]) << order.first << ", item " << index;
    }
    EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
  }
}

TEST(AesKeysAhead, WrongPasswordFailsEveryItem) {
  Fixture f;
  writeArchive(f);
  HZIP hz = OpenZip(W(U(f.archive).c_str()), "not the password");
  ASSERT_NE(hz, nullptr);
  for (int i = 0; i < static_cast<int>(f.contents.size()); ++i) {
    if (i == 20) continue;  // the folder
    std::string got;
    const unsigned long r = extract(hz, i, &got);
    // One wrong password in 65,536 passes the verifier; the code stops it.
    EXPECT_TRUE(r == ZIPRES_PASSWORD || r == ZIPRES_CORRUPT) << "item " << i << ": " << r;
  }
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
}

TEST(AesKeysAhead, ClosingWhileTheHelperDerives) {
  Fixture f;
  writeArchive(f);
  for (int round = 0; round < 5; ++round) {
    HZIP hz = OpenZip(W(U(f.archive).c_str()), kPassword);
    ASSERT_NE(hz, nullptr);
    std::string got;
    ASSERT_EQ(extract(hz, round, &got), ZIPRES_SUCCESS);
    EXPECT_TRUE(got == f.contents[round]);
    EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
  }
}

}  // namespace
