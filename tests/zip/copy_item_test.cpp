// Items copied from one archive into another without decoding (ZipCopyItem,
// ZIPITEM_COPY): every kind of item the writer and peers make comes out with
// the same bytes of data, readable by peers, with or without the password;
// a damaged item is refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include "support/handles.h"
#include "writer_support.h"

using namespace zipwtest;

namespace {

// Writes the archive at path with fill, through a pipe when piped (data
// descriptors), else to the file.
template <typename Fill>
void makeArchive(const std::string& path, const char* password, bool piped, Fill fill) {
  // The PipeSink handle cannot be seeked, so the writer has to put data descriptors after the
  // items. finish() then closes the write end, waits for the drainer and gives every byte, which
  // becomes the file at path.
  if (piped) {
    zeltest::PipeSink sink;
    HZIP hz = CreateZipHandle(sink.handle(), password);
    // An ASSERT here returns from makeArchive, while one inside fill returns only from fill, and
    // the archive is closed after it all the same.
    ASSERT_NE(hz, nullptr);
    fill(hz);
    // Closed before sink.finish(), which closes the pipe: the archive has to be whole by then.
    EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
    writeAll(path, sink.finish());
    return;
  }
  const std::u16string p = U(path);
  HZIP hz = CreateZip(W(p.c_str()), password);
  ASSERT_NE(hz, nullptr);
  fill(hz);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

// Copies every item of from into to, after a first item added here (so every
// copied item moves); through ZipAddItems when listed, else one by one.
void copyAll(const std::string& from, const std::string& to, bool listed) {
  const std::u16string f = U(from), t = U(to);
  HZIP hu = OpenZip(W(f.c_str()), nullptr);
  ASSERT_NE(hu, nullptr);
  ZIPENTRY count;
  // Index -1 asks for the archive itself; its index field is used as the number of items.
  ASSERT_EQ(GetZipItem(hu, -1, &count), ZIPRES_SUCCESS);
  HZIP hz = CreateZip(W(t.c_str()), nullptr);
  ASSERT_NE(hz, nullptr);
  char lead[] = "first item, added here";
  // sizeof lead counts the closing NUL, which is left out, giving 22 bytes of content.
  ASSERT_EQ(ZipAdd(hz, W(u"lead.txt"), lead, sizeof lead - 1), ZIPRES_SUCCESS);
  if (listed) {
    std::vector<ZIPITEM> items(static_cast<std::size_t>(count.index));
    for (int i = 0; i < count.index; ++i) {
      items[i] = ZIPITEM();
      items[i].kind = ZIPITEM_COPY;
      items[i].handle = hu;
      // For a copy, length carries the index of the source item.
      items[i].length = static_cast<unsigned>(i);
    }
    EXPECT_EQ(ZipAddItems(hz, items.data(), static_cast<unsigned>(items.size()), 2, nullptr, nullptr),
              ZIPRES_SUCCESS);
  } else {
    // The index goes into any failure message.
    for (int i = 0; i < count.index; ++i) EXPECT_EQ(ZipCopyItem(hz, hu, i), ZIPRES_SUCCESS) << i;
  }
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  // The source stays open until the destination is closed.
  EXPECT_EQ(CloseZipU(hu), ZIPRES_SUCCESS);
}

// Python compares the copy with the original: same names after "lead.txt",
// same raw data bytes, same CRC-32, and (unencrypted) the same content.
const char* const kCompare = R"PY(
import sys, zipfile
a, b = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
ia, ib = a.infolist(), b.infolist()
assert [i.filename for i in ib] == ["lead.txt"] + [i.filename for i in ia], [i.filename for i in ib]
for x, y in zip(ia, ib[1:]):
    assert (x.CRC, x.compress_size, x.file_size, x.compress_type, x.flag_bits) == \
           (y.CRC, y.compress_size, y.file_size, y.compress_type, y.flag_bits), x.filename
    if not x.flag_bits & 1:
        assert a.read(x) == b.read(y), x.filename
print("ok")
)PY";

TEST(ZipCopyItem, EveryKindOfItemCopiesUnchanged) {
  struct Case {
    const char* label;
    const char* password;
    bool piped;
    int scheme;
  };
  // scheme is set only when it is not traditional; the first two cases, without a password, leave
  // it unused.
  const Case cases[] = {
      {"plain file archive", nullptr, false, ZIP_ENCRYPTION_TRADITIONAL},
      {"descriptors (unseekable output)", nullptr, true, ZIP_ENCRYPTION_TRADITIONAL},
      {"traditional encryption", "pw", false, ZIP_ENCRYPTION_TRADITIONAL},
      {"AES-256", "pw", false, ZIP_ENCRYPTION_AES256},
  };
  const std::string text = sampleData(200000, 7);
  for (const Case& c : cases) {
    for (const bool listed : {false, true}) {
      // Each case runs once per copy path, each time in a folder of its own.
      SCOPED_TRACE(std::string(c.label) + (listed ? ", listed" : ", one by one"));
      TempDir dir;
      const std::string src = dir.file("src.zip"), dst = dir.file("dst.zip");
      makeArchive(src, c.password, c.piped, [&](HZIP hz) {
        if (c.scheme != ZIP_ENCRYPTION_TRADITIONAL) {
          ASSERT_EQ(ZipSetEncryption(hz, c.scheme), ZIPRES_SUCCESS);
        }
        ASSERT_EQ(ZipSetUtf8Flag(hz, true), ZIPRES_SUCCESS);
        ASSERT_EQ(ZipAdd(hz, W(u"text.txt"), const_cast<char*>(text.data()), static_cast<unsigned>(text.size())),
                  ZIPRES_SUCCESS);
        // A non-ASCII name, which needs the UTF-8 flag set just above, with 15 bytes of content.
        ASSERT_EQ(ZipAdd(hz, W(u"中文.zip"), const_cast<char*>("stored as it is"), 15), ZIPRES_SUCCESS);
        // A folder and a one-byte item give items with no data and with the smallest data.
        ASSERT_EQ(ZipAddFolder(hz, W(u"folder")), ZIPRES_SUCCESS);
        ASSERT_EQ(ZipAdd(hz, W(u"tiny"), const_cast<char*>("x"), 1), ZIPRES_SUCCESS);
      });
      copyAll(src, dst, listed);
      std::string out;
      // Each peer runs only when installed. python3 checks names, CRC, sizes, method and flags,
      // and it checks content only for unencrypted items.
      if (havePeer("python3")) {
        writeAll(dir.file("cmp.py"), kCompare);
        EXPECT_EQ(run("python3 '" + dir.file("cmp.py") + "' '" + src + "' '" + dst + "'", &out), 0) << out;
      }
      if (havePeer("7z")) {
        // No password gives an empty -p; </dev/null keeps 7z from waiting for input should it ask.
        const std::string pw = c.password ? c.password : "";
        EXPECT_EQ(run("7z t -p'" + pw + "' '" + dst + "' </dev/null", &out), 0) << out;
      }
    }
  }
}

TEST(ZipCopyItem, PeerZip64ItemsCopyUnchanged) {
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("python3") || !havePeer("unzip")) GTEST_SKIP() << "python3 or unzip missing";
  TempDir dir;
  const std::string src = dir.file("z64.zip"), dst = dir.file("dst.zip");
  // force_zip64 makes Python give big.txt Zip64 fields although its 6000 bytes would not need
  // them; after.txt follows it as an ordinary item.
  ASSERT_EQ(run("python3 -c 'import sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                "    with z.open(\"big.txt\", \"w\", force_zip64=True) as f: f.write(b\"zip64 \" * 1000)\n"
                "    z.writestr(\"after.txt\", \"after\")' '" + src + "'"),
            0);
  copyAll(src, dst, false);
  std::string out;
  writeAll(dir.file("cmp.py"), kCompare);
  EXPECT_EQ(run("python3 '" + dir.file("cmp.py") + "' '" + src + "' '" + dst + "'", &out), 0) << out;
  // unzip also tests each item's CRC.
  EXPECT_EQ(run("unzip -tq '" + dst + "'", &out), 0) << out;
}

TEST(ZipCopyItem, RefusalsWriteNothing) {
  TempDir dir;
  const std::string src = dir.file("src.zip"), dst = dir.file("dst.zip");
  makeArchive(src, nullptr, false, [&](HZIP hz) {
    ASSERT_EQ(ZipAdd(hz, W(u"one.txt"), const_cast<char*>("one"), 3), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipAdd(hz, W(u"two.txt"), const_cast<char*>("two"), 3), ZIPRES_SUCCESS);
  });
  // The second item's local header made to name another item.
  std::string bytes = readAll(src);
  const Archive a = parseArchive(bytes);
  ASSERT_EQ(a.entries.size(), 2u);
  // The first name byte sits 30 bytes into the local header. Here 'T' turns two.txt into Two.txt,
  // while the central directory still says two.txt.
  bytes[a.entries[1].offset + 30] = 'T';
  writeAll(src, bytes);

  const std::u16string f = U(src), t = U(dst);
  HZIP hu = OpenZip(W(f.c_str()), nullptr);
  ASSERT_NE(hu, nullptr);
  HZIP hz = CreateZip(W(t.c_str()), nullptr);
  ASSERT_NE(hz, nullptr);
  // The damaged item is refused as corrupt; the calls after it test indexes and handle kinds.
  EXPECT_EQ(ZipCopyItem(hz, hu, 1), ZIPRES_CORRUPT);
  // Index 2 is past the two items, and -1 below lies before the first.
  EXPECT_EQ(ZipCopyItem(hz, hu, 2), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipCopyItem(hz, hu, -1), ZIPRES_BAD_ARGUMENTS);
  // A writer given as the source, or a reader as the destination, is refused as mixed mode.
  EXPECT_EQ(ZipCopyItem(hz, hz, 0), ZIPRES_MIXED_MODE);
  EXPECT_EQ(ZipCopyItem(hu, hu, 0), ZIPRES_MIXED_MODE);
  EXPECT_EQ(ZipCopyItem(hz, nullptr, 0), ZIPRES_BAD_ARGUMENTS);
  // Item 0 is whole, so it still copies after the refusals.
  EXPECT_EQ(ZipCopyItem(hz, hu, 0), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipU(hu), ZIPRES_SUCCESS);
  const Archive b = parseArchive(readAll(dst));
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(b.entries[0].name, "one.txt");
  EXPECT_EQ(b.entries[0].offset, 0u);  // the refusals wrote nothing before it
}

}  // namespace
