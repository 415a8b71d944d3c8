// ZipAddItems: items prepared and deflated by worker threads are written in
// list order, so the archive does not depend on the number of workers and
// equals the one single adds make.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipWriter.h>

#include "../writer_support.h"
#include "os/file.h"

using namespace zipwtest;

namespace {

struct Source {
  std::u16string name;
  std::u16string path;
  int kind;
};

// Files of every path through the data phase: empty, small, stored by name,
// binary, and one past the whole-input limit that streams through zlib; a
// missing file and an unknown kind fail in their own slots.
std::vector<Source> makeSources(const TempDir& dir) {
  std::vector<Source> s;
  auto file = [&](const std::string& name, const std::string& content) {
    // The archive records the access time: one later than the modification
    // and change times and recent is left alone by reads (relatime), so every
    // archive of these files sees the same times.
    const int fd = zel::os::createFile(dir.file(name));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zel::os::writeFile(fd, content.data(), content.size()), content.size());
    EXPECT_TRUE(zel::os::setFileTimes(fd, zel::os::WallTime{time(nullptr) + 2, 0}, zel::os::WallTime{1600000000, 0}));
    zel::os::closeFile(fd);
    s.push_back({U(name), U(dir.file(name)), ZIPITEM_FILE});
  };
  file("empty.txt", "");
  for (int i = 0; i < 40; ++i) file("small" + std::to_string(i) + ".txt", sampleData(100 + 997 * i, i));
  file("packed.zip", sampleData(30000, 7));
  std::string big;
  while (big.size() < (9u << 20)) big += "a line of a large log that repeats " + std::to_string(big.size() % 97) + "\n";
  file("large.log", big);
  s.push_back({u"missing.txt", U(dir.file("no-such-file")), ZIPITEM_FILE});
  s.push_back({u"odd", U(dir.file("empty.txt")), 99});
  file("last.txt", sampleData(5000, 9));
  return s;
}

std::vector<ZIPITEM> itemsOf(const std::vector<Source>& sources) {
  std::vector<ZIPITEM> items;
  for (const Source& s : sources) {
    ZIPITEM it = ZIPITEM();
    it.kind = s.kind;
    it.name = W(s.name.c_str());
    it.path = W(s.path.c_str());
    it.result = 12345;
    items.push_back(it);
  }
  return items;
}

std::string archiveWith(const TempDir& dir, const std::string& name, const std::function<void(HZIP)>& fill) {
  const std::string path = dir.file(name);
  const std::u16string path16 = U(path);
  HZIP hz = CreateZip(W(path16.c_str()), nullptr);
  EXPECT_NE(hz, nullptr);
  fill(hz);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return readAll(path);
}

TEST(ZipAddItems, SameArchiveWhateverTheNumberOfWorkers) {
  TempDir dir;
  const std::vector<Source> sources = makeSources(dir);
  std::vector<unsigned long> singleResults;
  const std::string single = archiveWith(dir, "single.zip", [&](HZIP hz) {
    for (const Source& s : sources) {
      singleResults.push_back(s.kind == ZIPITEM_FILE ? ZipAdd(hz, W(s.name.c_str()), W(s.path.c_str()))
                                                     : ZIPRES_BAD_ARGUMENTS);
    }
  });
  EXPECT_EQ(parseArchive(single).count, static_cast<int>(sources.size()) - 2);
  if (havePeer("unzip")) {
    EXPECT_EQ(run("unzip -tqq '" + dir.file("single.zip") + "'"), 0);
  }

  for (unsigned workers : {1u, 2u, 3u, 8u, 0u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    std::vector<ZIPITEM> items = itemsOf(sources);
    unsigned long r = 0;
    const std::string many = archiveWith(dir, "many.zip", [&](HZIP hz) {
      r = ZipAddItems(hz, items.data(), static_cast<unsigned>(items.size()), workers, nullptr, nullptr);
    });
    EXPECT_EQ(r, ZIPRES_OPEN_FILE);  // the first failure of the list
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].result, singleResults[i]) << i;
    EXPECT_TRUE(many == single);
  }
}

TEST(ZipAddItems, CallbackSeesItemsInOrderAndCanStop) {
  TempDir dir;
  const std::vector<Source> sources = makeSources(dir);
  std::vector<ZIPITEM> items = itemsOf(sources);
  struct Seen {
    const ZIPITEM* first;
    std::vector<std::size_t> order;
  } seen{items.data(), {}};
  const std::string b = archiveWith(dir, "stopped.zip", [&](HZIP hz) {
    const unsigned long r = ZipAddItems(
        hz, items.data(), static_cast<unsigned>(items.size()), 4,
        [](void* c, const ZIPITEM* item) {
          Seen& s = *static_cast<Seen*>(c);
          s.order.push_back(static_cast<std::size_t>(item - s.first));
          return s.order.size() == 5 ? 1 : 0;
        },
        &seen);
    EXPECT_EQ(r, ZIPRES_SUCCESS);
  });
  EXPECT_EQ(seen.order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(parseArchive(b).count, 5);
  EXPECT_EQ(items[5].result, 12345u);  // not reached: left as it was
  if (havePeer("unzip")) {
    EXPECT_EQ(run("unzip -tqq '" + dir.file("stopped.zip") + "'"), 0);
  }
}

TEST(ZipAddItems, EntryRules) {
  ZIPITEM item = ZIPITEM();
  EXPECT_EQ(ZipAddItems(nullptr, &item, 1, 1, nullptr, nullptr), ZIPRES_BAD_ARGUMENTS);
  char block[64];
  HZIP hz = CreateZip(block, sizeof block, nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(ZipAddItems(hz, nullptr, 1, 2, nullptr, nullptr), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAddItems(hz, nullptr, 0, 2, nullptr, nullptr), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

}  // namespace
