// What the writer takes from the file system: names that are bytes rather
// than UTF-8, links stored as links, folders with their own times, levels
// that differ, and what is refused at open time (a FIFO never blocks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include <zelUtil/zip/ZipWriter.h>

#include "common/text/utf.h"
#include "writer_support.h"

using namespace zipwtest;
using zel::text::U16String;

namespace {

// Writes a file archive through fill and returns its bytes.
template <typename Fill>
std::string fileArchive(const TempDir& dir, Fill fill) {
  // Any ASSERT inside fill only returns from the lambda, so the archive is still closed and read
  // back.
  const std::string path = dir.file("out.zip");
  const std::u16string p = U(path);
  HZIP hz = CreateZip(W(p.c_str()), nullptr);
  EXPECT_NE(hz, nullptr);
  fill(hz);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return readAll(path);
}

TEST(WriterSources, NamesAndPathsAreBytes) {
  ZEL_SKIP_ON_WINDOWS("file names that are not UTF-8");
#ifndef _WIN32
  TempDir dir;
  // Of these two name byte strings, the assertions below expect the writer to store the first
  // without the UTF-8 flag and the second with it.
  const std::string latin = "caf\xe9.txt", fffd = "caf\xef\xbf\xbd.txt";
  writeAll(dir.file(latin), "latin");
  writeAll(dir.file(fffd), "replacement");
  std::string b = fileArchive(dir, [&](HZIP hz) {
    ASSERT_EQ(ZipSetUtf8Flag(hz, true), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipSetLevel(hz, 0), ZIPRES_SUCCESS);  // stored: the data can be seen
    for (const std::string& n : {latin, fffd}) {
      // The byte names are carried in UTF-16 through bytesToUtf16; the stored name must come back
      // as the same bytes.
      const U16String name = zel::text::bytesToUtf16(n);
      const U16String path = zel::text::bytesToUtf16(dir.file(n));
      EXPECT_EQ(ZipAdd(hz, name.c_str(), path.c_str()), ZIPRES_SUCCESS);
    }
    // A name that stands for no bytes is refused, never replaced.
    const unsigned short lone[] = {'x', 0xD800, 0};
    // Refused and not added, which is why only two entries are counted below.
    EXPECT_EQ(ZipAdd(hz, lone, const_cast<char*>("x"), 1), ZIPRES_BAD_ARGUMENTS);
  });
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].name, latin);
  EXPECT_EQ(a.entries[0].flags & 0x0800, 0);  // not UTF-8: no flag
  EXPECT_EQ(a.entries[1].name, fffd);
  EXPECT_EQ(a.entries[1].flags & 0x0800, 0x0800);
  // With level 0 the first entry's data sits raw after its local header.
  EXPECT_EQ(b.substr(parseLocal(b, a.entries[0].offset).dataAt, 5), "latin");
#endif
}

TEST(WriterSources, LinksAreStoredAsLinks) {
  ZEL_SKIP_ON_WINDOWS("symbolic links");
#ifndef _WIN32
  TempDir dir;
  const std::string link = dir.file("lnk");
  // The target does not exist; the link is stored as a link, not followed, so that does not
  // matter.
  ASSERT_EQ(symlink("../some/target.txt", link.c_str()), 0);
  const std::u16string p = U(link);
  std::string b = fileArchive(dir, [&](HZIP hz) {
    ZIPITEM item = ZIPITEM();
    item.kind = ZIPITEM_LINK;
    item.name = W(u"lnk");
    item.path = W(p.c_str());
    // A copy whose path names nothing, to show a failing item beside a good one.
    ZIPITEM missing = item;
    const std::u16string none = U(dir.file("no-such-link"));
    missing.path = W(none.c_str());
    ZIPITEM list[] = {item, missing};
    // The call reports the failure overall, while each item's result field says which one failed;
    // only the good item reaches the archive.
    EXPECT_EQ(ZipAddItems(hz, list, 2, 1, nullptr, nullptr), ZIPRES_OPEN_FILE);
    EXPECT_EQ(list[0].result, ZIPRES_SUCCESS);
    EXPECT_EQ(list[1].result, ZIPRES_OPEN_FILE);
  });
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  const Central& c = a.entries[0];
  EXPECT_EQ(c.madeBy >> 8, 3);  // Unix
  // The file-type bits of the Unix mode in the high half must read as a symbolic link.
  EXPECT_EQ((c.external >> 16) & 0170000u, 0120000u);
  EXPECT_EQ(c.method, 0);
  const Local l = parseLocal(b, c.offset);
  // The stored data is the link target text, all 18 bytes of it.
  EXPECT_EQ(b.substr(l.dataAt, 18), "../some/target.txt");
  if (havePeer("python3")) {
    std::string out;
    writeAll(dir.file("l.zip"), b);
    EXPECT_EQ(run("python3 -c 'import sys, stat, zipfile; i = zipfile.ZipFile(sys.argv[1]).getinfo(\"lnk\"); "
                  "sys.exit(0 if stat.S_ISLNK(i.external_attr >> 16) else 1)' '" + dir.file("l.zip") + "'", &out),
              0) << out;
  }
#endif
}

TEST(WriterSources, FoldersKeepTheirOwnTimeAndMode) {
  ZEL_SKIP_ON_WINDOWS("permission bits");
#ifndef _WIN32
  TempDir dir;
  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
  // Sets a fixed time so the timestamp checked below is known.
  ASSERT_EQ(run("touch -d '2021-02-03 04:05:06 UTC' '" + folder + "'"), 0);
  const std::u16string p = U(folder);
  const std::string b = fileArchive(dir, [&](HZIP hz) {
    // Without Unix modes the 0750 permission bits would not be checked in the external attributes.
    ASSERT_EQ(ZipSetUnixModes(hz, true), ZIPRES_SUCCESS);
    ZIPITEM item = ZIPITEM();
    item.kind = ZIPITEM_FOLDER;
    item.name = W(u"folder");
    item.path = W(p.c_str());
    EXPECT_EQ(ZipAddItems(hz, &item, 1, 1, nullptr, nullptr), ZIPRES_SUCCESS);
  });
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].name, "folder/");
  EXPECT_EQ((a.entries[0].external >> 16) & 07777u, 0750u);
  // The extended timestamp holds the folder's own Unix seconds.
  const Local l = parseLocal(b, a.entries[0].offset);
  // At least 9 bytes: a 2-byte ID, 2-byte size, 1-byte flags, then the 4-byte modification time at
  // offset 5.
  ASSERT_GE(l.extra.size(), 9u);
  EXPECT_EQ(le16(l.extra, 0), 0x5455);
  // The value is the Unix seconds of the time touch gave the folder, not the archive time.
  EXPECT_EQ(le32(l.extra, 5), 1612325106u);
#endif
}

TEST(WriterSources, NonRegularFilesAreRefusedWithoutBlocking) {
  ZEL_SKIP_ON_WINDOWS("FIFOs");
#ifndef _WIN32
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::u16string p = U(fifo);
  const std::u16string folder = U(dir.path());
  fileArchive(dir, [&](HZIP hz) {
    // A writer-less FIFO would block a plain open for ever.
    EXPECT_EQ(ZipAdd(hz, W(u"fifo"), W(p.c_str())), ZIPRES_OPEN_FILE);
    // A directory passed as a file source is refused the same way.
    EXPECT_EQ(ZipAdd(hz, W(u"folder"), W(folder.c_str())), ZIPRES_OPEN_FILE);
    ZIPITEM item = ZIPITEM();
    item.kind = ZIPITEM_FILE;
    item.name = W(u"fifo");
    item.path = W(p.c_str());
    ZIPITEM list[] = {item, item};
    // Two identical FIFO items both fail; the test can only finish if none of these opens blocks.
    EXPECT_EQ(ZipAddItems(hz, list, 2, 2, nullptr, nullptr), ZIPRES_OPEN_FILE);
  });
#endif
}

TEST(WriterSources, LevelNineDiffersFromTheDefault) {
  const std::string text = sampleData(400000, 11);
  // Holds the whole archive bytes for each level, not just their sizes.
  std::string sizes[2];
  int i = 0;
  for (const int level : {8, 9}) {
    TempDir dir;
    sizes[i++] = fileArchive(dir, [&](HZIP hz) {
      ASSERT_EQ(ZipSetLevel(hz, level), ZIPRES_SUCCESS);
      ASSERT_EQ(ZipAdd(hz, W(u"t.txt"), const_cast<char*>(text.data()), static_cast<unsigned>(text.size())),
                ZIPRES_SUCCESS);
    });
  }
  // Level 9 must give different bytes from level 8 and be no larger.
  EXPECT_NE(sizes[0], sizes[1]);
  EXPECT_LE(sizes[1].size(), sizes[0].size());
}

}  // namespace
