// UnzipItems: items read and inflated ahead by worker threads are put in place
// in list order with the results UnzipItem gives one by one, whatever the
// number of workers; a link planted below the base directory during a run is
// not followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../reader_support.h"

using namespace readertest;

namespace {

// Items of every path: stored, deflated, empty, a folder, one past the
// whole-item limit, one whose data is damaged, two for one path and one for a
// path under a file; then many small files in one folder.
const char* const kArchive = R"(
import sys, zipfile, random
random.seed(7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'\n']
def text(n): return b' '.join(random.choice(words) for _ in range(n))
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a/stored.txt', text(3000), zipfile.ZIP_STORED)
    z.writestr('a/deflated.txt', text(30000), zipfile.ZIP_DEFLATED)
    z.writestr('a/empty.txt', b'')
    z.writestr('b/', b'')
    z.writestr('b/big.bin', text(2000000), zipfile.ZIP_DEFLATED)
    z.writestr('b/damaged.txt', text(5000), zipfile.ZIP_DEFLATED)
    z.writestr('c/twice.txt', b'first')
    z.writestr('c/twice.txt', b'second')
    z.writestr('a/stored.txt/under.txt', b'x')
    z.writestr('c/last.txt', text(100), zipfile.ZIP_DEFLATED)
    for n in range(200):
        z.writestr('m/f%03d.txt' % n, text(20 + n), zipfile.ZIP_DEFLATED)
data = bytearray(open(sys.argv[1], 'rb').read())
with zipfile.ZipFile(sys.argv[1]) as z:
    i = z.getinfo('b/damaged.txt')
    start = i.header_offset + 30 + len(i.filename) + len(i.extra)
    data[start + i.compress_size // 2] ^= 0x55
open(sys.argv[1], 'wb').write(data)
)";

struct Outcome {
  std::vector<unsigned long> results;
  std::vector<int> order;  // indices as the callback saw them
};

std::vector<UNZIPITEM> listOf(HZIP hz, std::vector<std::vector<unsigned short>>& names) {
  ZIPENTRY64 e;
  GetZipItem64(hz, -1, &e);
  std::vector<UNZIPITEM> list;
  for (int i = 0; i < e.index; ++i) {
    ZIPITEMINFO info;
    EXPECT_EQ(GetZipItemInfo(hz, i, &info), ZIPRES_SUCCESS);
    names.emplace_back(info.name, info.name + 260);
  }
  for (int i = 0; i < e.index; ++i) list.push_back(UNZIPITEM{i, names[i].data(), 0x12345678});
  return list;
}

TEST(UnzipItems, SameFilesAndResultsWhateverTheWorkers) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  ASSERT_TRUE(python(dir, kArchive, "'" + (dir / "items.zip") + "'"));

  // One by one, as the reference.
  HZIP hz = openFile(dir / "items.zip");
  ASSERT_NE(hz, nullptr);
  std::vector<std::vector<unsigned short>> names;
  std::vector<UNZIPITEM> list = listOf(hz, names);
  ASSERT_EQ(list.size(), 210u);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "one").c_str()), ZIPRES_SUCCESS);
  std::vector<unsigned long> expected;
  for (const UNZIPITEM& item : list) expected.push_back(UnzipItem(hz, item.index, item.path));
  CloseZipU(hz);
  EXPECT_EQ(expected[0], ZIPRES_SUCCESS);
  EXPECT_NE(expected[5], ZIPRES_SUCCESS);
  EXPECT_EQ(expected[8], ZIPRES_OPEN_FILE);

  for (unsigned int workers : {1u, 2u, 4u}) {
    const std::string out = dir / ("w" + std::to_string(workers));
    hz = openFile(dir / "items.zip");
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, u16(out).c_str()), ZIPRES_SUCCESS);
    Outcome seen;
    UNZIPPED done = [](void* context, const UNZIPITEM* item) {
      static_cast<Outcome*>(context)->order.push_back(item->index);
      return 0;
    };
    const unsigned long first = UnzipItems(hz, list.data(), static_cast<unsigned int>(list.size()), workers, done, &seen);
    CloseZipU(hz);
    std::vector<unsigned long> results;
    for (const UNZIPITEM& item : list) results.push_back(item.result);
    EXPECT_EQ(results, expected) << workers;
    EXPECT_EQ(first, expected[5]) << workers;
    std::vector<int> inOrder(list.size());
    for (std::size_t k = 0; k < inOrder.size(); ++k) inOrder[k] = static_cast<int>(k);
    EXPECT_EQ(seen.order, inOrder) << workers;
    for (int n = 0; n < 200; n += 7) {
      const std::string f = "m/f" + std::string(n < 10 ? "00" : n < 100 ? "0" : "") + std::to_string(n) + ".txt";
      EXPECT_TRUE(readFile(out + "/" + f) == readFile(dir / ("one/" + f))) << workers << " " << f;
    }
    for (const char* f : {"a/stored.txt", "a/deflated.txt", "a/empty.txt", "b/big.bin", "c/twice.txt", "c/last.txt"}) {
      EXPECT_TRUE(readFile(out + "/" + f) == readFile(dir / (std::string("one/") + f))) << workers << " " << f;
    }
    EXPECT_EQ(readFile(out + "/c/twice.txt"), "second");
    // Nothing of the damaged item, and no temporary file anywhere.
    std::vector<std::string> all;
    std::size_t small = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      const std::string rel = fs::relative(e.path(), out).string();
      if (rel.rfind("m/f", 0) == 0 && rel.size() == 10) {
        ++small;
      } else {
        all.push_back(rel);
      }
    }
    EXPECT_EQ(small, 200u) << workers;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a", "a/deflated.txt", "a/empty.txt", "a/stored.txt", "b", "b/big.bin",
                                             "c", "c/last.txt", "c/twice.txt", "m"}))
        << workers;
  }
}

// The callback stops a run: later items are left alone with their result
// untouched. A link put in place of a folder between two items for it is not
// followed by the next.
TEST(UnzipItems, StopsWhenToldAndFollowsNoLinkPlantedMidway) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  ASSERT_TRUE(python(dir, kArchive, "'" + (dir / "items.zip") + "'"));
  HZIP hz = openFile(dir / "items.zip");
  ASSERT_NE(hz, nullptr);
  std::vector<std::vector<unsigned short>> names;
  std::vector<UNZIPITEM> list = listOf(hz, names);
  const std::string out = dir / "out";
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(out).c_str()), ZIPRES_SUCCESS);
  fs::create_directories(dir / "elsewhere");
  struct Plant {
    std::string out, elsewhere;
  } plant{out, dir / "elsewhere"};
  UNZIPPED done = [](void* context, const UNZIPITEM* item) {
    const auto* p = static_cast<Plant*>(context);
    if (item->index == 0) {
      // a/ now points elsewhere; a/deflated.txt and a/empty.txt come next.
      fs::rename(p->out + "/a", p->out + "/a-moved");
      fs::create_directory_symlink(p->elsewhere, p->out + "/a");
    }
    return item->index == 2 ? 1 : 0;
  };
  EXPECT_EQ(UnzipItems(hz, list.data(), static_cast<unsigned int>(list.size()), 2, done, &plant), ZIPRES_SUCCESS);
  CloseZipU(hz);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  for (std::size_t i = 3; i < list.size(); ++i) EXPECT_EQ(list[i].result, 0x12345678u) << i;
  EXPECT_FALSE(fs::exists(out + "/b"));
}

}  // namespace
