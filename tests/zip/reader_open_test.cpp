// Opening archives from every kind of source, finding the end record, the
// entry rules, listing and finding items, and how items are described: names,
// attributes and times.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>

#include <zelUtil/zip/ZipWriter.h>

#include "reader_support.h"
#include "support/handles.h"
#include "zip/ZipReaderImpl.h"

using namespace readertest;

namespace {

// Three items, one name twice, written by Python's zipfile.
const char* const kThreeItems = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('docs/readme.txt', 'first readme\n')
    z.writestr('b.bin', bytes(range(256)) * 40)
    z.writestr('docs/readme.txt', 'second readme\n')
)";

// Runs the Python script in dir to write three.zip, then returns the archive's bytes. A script
// failure is recorded with EXPECT_TRUE, so the caller still gets whatever readFile returns. The
// result has items 0 and 2 both named docs/readme.txt, and item 1 named b.bin.
std::string makeThreeItems(const TempDir& dir) {
  const std::string path = dir / "three.zip";
  EXPECT_TRUE(python(dir, kThreeItems, "'" + path + "' 2>/dev/null"));
  return readFile(path);
}

// Reads a whole item through UnzipItem in 4096-byte pieces. Each ZIPRES_MORE_DATA means buf was
// filled completely. For b.bin (10240 bytes), two calls append 8192 bytes and the third returns
// success; 10240 - 8192 = 2048 bytes are then taken from buf.
std::string itemData(HZIP hz, int index) {
  std::string out;
  char buf[4096];
  for (;;) {
    const unsigned long r = UnzipItem(hz, index, buf, sizeof buf);
    ZIPENTRY e;
    if (r == ZIPRES_MORE_DATA) {
      out.append(buf, sizeof buf);
      continue;
    }
    EXPECT_EQ(r, ZIPRES_SUCCESS);
    // The last piece holds what the earlier full pieces leave of the size.
    EXPECT_EQ(GetZipItem(hz, index, &e), ZIPRES_SUCCESS);
    // The size comes from GetZipItem because the final UnzipItem call does not report how much of
    // buf it filled.
    out.append(buf, e.uncompressedSize - out.size());
    return out;
  }
}

// One archive is opened five ways: as a plain file, as a file with 5000 other bytes in front, as a
// memory buffer with the same prefix, and through an OS handle placed at 0 or at 5000. Every way
// must list and read the items alike.
TEST(ReaderOpen, EverySourceKindListsAndReads) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  const std::string zip = makeThreeItems(dir);
  const std::string prefix = sampleBytes(5000, 1);
  writeFile(dir / "plain.zip", zip);
  writeFile(dir / "prefixed.zip", prefix + zip);
  std::string memory = prefix + zip;
  // Both handle sources share this one handle. Each lambda seeks before opening, so the second
  // source starts where it says, not where the first source's reads left the handle.
  void* const fd = zeltest::openHandle(dir / "prefixed.zip", zeltest::Access::kRead);
  ASSERT_NE(fd, zeltest::kNoHandle);

  struct Source {
    const char* label;
    std::function<HZIP()> open;
  };
  const Source sources[] = {
      {"file", [&] { return openFile(dir / "plain.zip"); }},
      {"file after other data", [&] { return openFile(dir / "prefixed.zip"); }},
      {"memory after other data", [&] { return OpenZip(memory.data(), memory.size(), nullptr); }},
      {"handle at 0", [&] { zeltest::seekHandle(fd, 0); return OpenZipHandle(fd, nullptr); }},
      {"handle at 5000", [&] { zeltest::seekHandle(fd, 5000); return OpenZipHandle(fd, nullptr); }},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.label);
    HZIP hz = s.open();
    ASSERT_NE(hz, nullptr);
    EXPECT_TRUE(IsZipHandleU(hz));
    ZIPENTRY e;
    // Index -1 describes the archive as a whole. Its index field holds the item count (3 here),
    // and every other field is empty or zero.
    ASSERT_EQ(GetZipItem(hz, -1, &e), ZIPRES_SUCCESS);
    EXPECT_EQ(e.index, 3);
    EXPECT_EQ(e.name[0], 0);
    // OR-ing the fields checks all four are zero in a single expectation.
    EXPECT_EQ(e.attributes | e.compressedSize | e.uncompressedSize | fileTime(e.writeTime), 0u);
    ASSERT_EQ(GetZipItem(hz, 1, &e), ZIPRES_SUCCESS);
    EXPECT_EQ(u8(e.name), "b.bin");
    // 256 byte values repeated 40 times gives 10240.
    EXPECT_EQ(e.uncompressedSize, 10240u);
    std::string expected;
    for (int i = 0; i < 40; ++i)
      for (int b = 0; b < 256; ++b) expected.push_back(static_cast<char>(b));
    // The items are read out of order, 1, 2 and then 0. Item 2 yields the second readme, so an
    // equal name is kept as its own item and not merged with item 0.
    EXPECT_EQ(itemData(hz, 1), expected);
    EXPECT_EQ(itemData(hz, 2), "second readme\n");
    EXPECT_EQ(itemData(hz, 0), "first readme\n");
    EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
  }
  // The handle is closed only after every HZIP opened on it has been closed with CloseZipU.
  zeltest::closeHandle(fd);
}

TEST(ReaderOpen, EndRecordSearchAndOpenFailures) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  // Python's comment goes after the end record: 60000 bytes are reachable,
  // an end record followed by 70000 bytes of anything is not.
  const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.comment = b'c' * 60000
    z.writestr('x.txt', 'x')
)";
  // The 60000-byte comment sits after the end record. Opening succeeds, so the search for the end
  // record reaches that far back from the file's end.
  ASSERT_TRUE(python(dir, script, "'" + (dir / "comment.zip") + "'"));
  HZIP hz = openFile(dir / "comment.zip");
  ASSERT_NE(hz, nullptr);
  CloseZipU(hz);

  const std::string zip = makeThreeItems(dir);
  writeFile(dir / "far.zip", zip + std::string(70000, 'j'));
  writeFile(dir / "text.zip", "this is not an archive at all, nothing like one");
  writeFile(dir / "empty.zip", "");
  // far.zip puts the end record beyond the search, cut.zip drops the archive's last 10 bytes, and
  // missing.zip is never written. All five must fail with the same message.
  writeFile(dir / "cut.zip", zip.substr(0, zip.size() - 10));
  for (const char* name : {"far.zip", "text.zip", "empty.zip", "cut.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openFile(dir / name), nullptr);
    unsigned short msg[64];
    // ZIPRES_MOST_RECENT formats the result of the last failed call, here the openFile just made.
    FormatZipMessageU(ZIPRES_MOST_RECENT, msg, 64);
    EXPECT_EQ(u8(msg), "Couldn't create/open file");
  }

  void* readEnd = zeltest::kNoHandle;
  void* writeEnd = zeltest::kNoHandle;
  // The read end of a pipe cannot seek, so OpenZipHandle refuses it. A handle value of -1 is
  // refused too.
  ASSERT_TRUE(zeltest::makePipe(&readEnd, &writeEnd));
  EXPECT_EQ(OpenZipHandle(readEnd, nullptr), nullptr);
  unsigned short msg[64];
  FormatZipMessageU(ZIPRES_MOST_RECENT, msg, 64);
  EXPECT_EQ(u8(msg), "Zip-bug: trying to seek the unseekable");
  EXPECT_EQ(OpenZipHandle((void*)-1, nullptr), nullptr);
  zeltest::closeHandle(readEnd);
  zeltest::closeHandle(writeEnd);
}

// A null handle gets ZIPRES_BAD_ARGUMENTS from every reader call, and a writer handle gets
// ZIPRES_MIXED_MODE. After either refusal, GetZipItem has still cleared the entry.
TEST(ReaderOpen, EntryRules) {
  ZEL_SKIP_WITHOUT_PEERS();
  char block[4096];
  // A writer on a 4096-byte memory block stands for a handle of the wrong mode.
  HZIP writer = CreateZip(block, sizeof block, nullptr);
  ASSERT_NE(writer, nullptr);
  ZIPENTRY e;
  int index = 7;
  char buf[16];
  const U16 name = u16("a");
  for (HZIP h : {static_cast<HZIP>(nullptr), writer}) {
    const unsigned long want = h == nullptr ? ZIPRES_BAD_ARGUMENTS : ZIPRES_MIXED_MODE;
    // These fields are set to nonzero values so that clearing by GetZipItem can be seen.
    e.index = 5;
    e.name[0] = 'x';
    e.uncompressedSize = 9;
    EXPECT_EQ(GetZipItem(h, 0, &e), want);
    EXPECT_EQ(e.index, 0);  // cleared before the handle is looked at
    EXPECT_EQ(e.name[0], 0);
    EXPECT_EQ(e.uncompressedSize, 0u);
    EXPECT_EQ(FindZipItem(h, name.c_str(), false, &index, &e), want);
    EXPECT_EQ(SetUnzipBaseDir(h, name.c_str()), want);
    EXPECT_EQ(UnzipItem(h, 0, name.c_str()), want);
    EXPECT_EQ(UnzipItem(h, 0, buf, sizeof buf), want);
    // The handle value 1 is never written to, because the call is refused first.
    EXPECT_EQ(UnzipItemHandle(h, 0, (void*)(intptr_t)1), want);
    EXPECT_EQ(CloseZipU(h), want);
  }
  // The writer refused by CloseZipU still works.
  EXPECT_EQ(ZipAdd(writer, name.c_str(), block, 10u), ZIPRES_SUCCESS);
  // A writer handle is closed with CloseZipZ, the call that CloseZipU refused above.
  EXPECT_EQ(CloseZipZ(writer), ZIPRES_SUCCESS);

  TempDir dir;
  std::string zip = makeThreeItems(dir);
  HZIP hz = OpenZip(zip.data(), zip.size(), nullptr);
  ASSERT_NE(hz, nullptr);
  // With a valid handle, a null output or a null name is still ZIPRES_BAD_ARGUMENTS.
  EXPECT_EQ(GetZipItem(hz, 0, nullptr), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(FindZipItem(hz, nullptr, false, nullptr, nullptr), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(SetUnzipBaseDir(hz, nullptr), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(UnzipItem(hz, 0, static_cast<const unsigned short*>(nullptr)), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(UnzipItem(hz, 0, nullptr, 10), ZIPRES_BAD_ARGUMENTS);
  // With three items the valid indexes are 0 to 2. So -2, 3 (one past the end) and 1000 are each
  // refused by every call.
  for (int bad : {-2, 3, 1000}) {
    EXPECT_EQ(GetZipItem(hz, bad, &e), ZIPRES_BAD_ARGUMENTS) << bad;
    EXPECT_EQ(UnzipItem(hz, bad, buf, sizeof buf), ZIPRES_BAD_ARGUMENTS) << bad;
    EXPECT_EQ(UnzipItem(hz, bad, name.c_str()), ZIPRES_BAD_ARGUMENTS) << bad;
    EXPECT_EQ(UnzipItemHandle(hz, bad, (void*)(intptr_t)1), ZIPRES_BAD_ARGUMENTS) << bad;
  }
  // GetZipItem accepts -1 as the whole archive, but UnzipItem refuses it.
  EXPECT_EQ(UnzipItem(hz, -1, buf, sizeof buf), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
}

TEST(ReaderOpen, FindZipItem) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  std::string zip = makeThreeItems(dir);
  HZIP hz = OpenZip(zip.data(), zip.size(), nullptr);
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  int index = 99;
  // Passing true ignores case, so the upper-case name finds the lower-case item.
  EXPECT_EQ(FindZipItem(hz, u16("DOCS/README.TXT").c_str(), true, &index, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(index, 0);  // the first of two equal names
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(u8(e.name), "docs/readme.txt");
  // The entry may be null; only index is filled.
  EXPECT_EQ(FindZipItem(hz, u16("b.bin").c_str(), false, &index, nullptr), ZIPRES_SUCCESS);
  EXPECT_EQ(index, 1);

  // The misses are: the upper-case name matched with case kept, a folder prefix that is no item,
  // and a 300-character name longer than an entry can hold.
  for (const std::string& missing : {std::string("DOCS/README.TXT"), std::string("docs"), std::string(300, 'a')}) {
    index = 99;
    // Filling with 0x5A shows which fields a failed search resets: index and e.index become -1,
    // and the name and size become empty and zero.
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_EQ(FindZipItem(hz, u16(missing).c_str(), false, &index, &e), ZIPRES_NOT_FOUND);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(e.index, -1);
    EXPECT_EQ(e.name[0], 0);
    EXPECT_EQ(e.uncompressedSize, 0u);
  }
  // A failed search leaves the cursor usable where it was.
  EXPECT_EQ(GetZipItem(hz, 2, &e), ZIPRES_SUCCESS);
  // Both outputs may be null for a search.
  EXPECT_EQ(FindZipItem(hz, u16("nope").c_str(), false, nullptr, nullptr), ZIPRES_NOT_FOUND);
  EXPECT_EQ(GetZipItem(hz, 1, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(u8(e.name), "b.bin");
  CloseZipU(hz);
}

// Each row pairs a stored name with what cleanItemName returns. Drive letters, leading separators
// and climbing ".." segments go, and backslashes stay as stored. "...dots/ok.." is not treated as
// ".." segments. A trailing ".." after "a/b" is kept, while a lone ".." becomes empty.
TEST(ReaderNames, Cleaning) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\temp\\a.txt", "temp\\a.txt"},
      {"/abs/b", "abs/b"},
      {"../../etc/x", "etc/x"},
      {"a/../../b", "b"},
      {"dir/../x", "x"},
      {"plain/name.txt", "plain/name.txt"},
      {"..", ""},
      {"..\\..\\win", "win"},
      {"c:/d:\\\\../x", "x"},
      {"a\\../b/..\\c", "c"},
      {"x/./../y", "y"},
      {"...dots/ok..", "...dots/ok.."},
      {"a/b/..", "a/b/.."},
  };
  for (const auto& c : cases) {
    // Names go in as UTF-16 and are compared as UTF-8.
    EXPECT_EQ(u8(zel::zip::cleanItemName(u16(c.first)).c_str()), c.second) << c.first;
  }
}

TEST(ReaderNames, LongNamesAreRefusedNeverCut) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  // 300 ASCII letters, 200 characters outside the BMP (400 UTF-16 units), and
  // a name of exactly 259 units, the most the entry holds.
  const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a' * 300, 'x')
    z.writestr('\U0001F600' * 200, 'y')
    z.writestr('b' * 259, 'z')
)";
  ASSERT_TRUE(python(dir, script, "'" + (dir / "long.zip") + "'"));
  HZIP hz = openFile(dir / "long.zip");
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  // Item 0's name has 300 units and item 1's has 400, both over 259. GetZipItem returns
  // ZIPRES_CORRUPT with an empty name, yet still fills the size of each one-byte item.
  for (int i : {0, 1}) {
    // A cut name would be another path: the item is refused, its name empty.
    EXPECT_EQ(GetZipItem(hz, i, &e), ZIPRES_CORRUPT) << i;
    EXPECT_EQ(e.name[0], 0);
    EXPECT_EQ(e.uncompressedSize, 1u);
  }
  ASSERT_EQ(GetZipItem(hz, 2, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(u8(e.name), std::string(259, 'b'));
  // A refused item cannot be found by its full stored name either.
  EXPECT_EQ(FindZipItem(hz, u16(std::string(300, 'a')).c_str(), false, nullptr, nullptr), ZIPRES_NOT_FOUND);
  CloseZipU(hz);
}

// itemAttributes takes the high byte of madeBy to choose how the external attributes are read. For
// a Unix row, the mode sits in the top 16 bits: 0100444 lacks 0200, so 0x01 is set beside 0x20.
// With high byte 0x0B, 0xFFFFFFFF is masked down to 0x37, which is 0x01|0x02|0x04|0x10|0x20.
TEST(ReaderAttributes, FromHostAndExternalAttributes) {
  struct Case {
    std::uint16_t madeBy;
    std::uint32_t external;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0x0B17, 0x27, 0x27},                    // Windows bits kept
      {0x0B17, 0xFFFFFFFF, 0x37},              // nothing beyond the five known bits
      {0x0014, 0x10, 0x10},                    // MS-DOS folder
      {0x0E14, 0x01, 0x01},                    // VFAT
      {0x031E, 0100444u << 16, 0x21},          // Unix, owner cannot write
      {0x031E, 0100644u << 16, 0x20},          // Unix, writable
      {0x031E, (040755u << 16) | 0x10, 0x30},  // Unix folder
      {0x0A00, 0, 0x21},                       // any other host: mode bits only
  };
  for (const Case& c : cases) {
    // madeBy and external are printed in hex on failure.
    EXPECT_EQ(zel::zip::itemAttributes(c.madeBy, c.external), c.want) << std::hex << c.madeBy << " " << c.external;
  }
}

TEST(ReaderTimes, ExtendedTimestampStaysInsideItsField) {
  // le writes v as n little-endian bytes. For example, le(0x5455, 2) yields 0x55 then 0x54, the
  // extended-timestamp block's ID.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  // Three 4-byte Unix times, 12 bytes in all.
  const std::string times = le(1000000000, 4) + le(1100000000, 4) + le(1200000000, 4);
  struct Case {
    const char* label;
    std::string extra;
    std::int64_t write, access, creation;  // -1: left as it was
  };
  // Flag bits 1, 2 and 4 select the write, access and creation times, in that order. In "flags
  // promise more", the size 5 holds the flags byte and one time, so only the write time is read
  // even though more bytes follow. In "block runs past the field", 7 bytes remain, so only the
  // write time fits. Flags 4 alone put the first time into creation.
  const Case cases[] = {
      {"all three", le(0x5455, 2) + le(13, 2) + "\x07" + times, 1000000000, 1100000000, 1200000000},
      {"after another block", le(0x7875, 2) + le(3, 2) + "abc" + le(0x5455, 2) + le(9, 2) + "\x03" + times.substr(0, 8),
       1000000000, 1100000000, -1},
      {"flags promise more than the block holds", le(0x5455, 2) + le(5, 2) + "\x07" + times, 1000000000, -1, -1},
      {"flags and no times", le(0x5455, 2) + le(1, 2) + "\x07" + times, -1, -1, -1},
      {"block runs past the field", le(0x5455, 2) + le(40, 2) + "\x07" + times.substr(0, 6), 1000000000, -1, -1},
      {"creation time alone", le(0x5455, 2) + le(5, 2) + "\x04" + le(1200000000, 4), -1, -1, 1200000000},
      {"header only", le(0x5455, 2) + le(0, 2), -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Zeroing the entry makes an untouched time read as 0, which the checks turn into -1.
    ZIPENTRY e{};
    // The whole extra-field bytes are passed with their length, so readExtendedTimes must skip any
    // earlier block and stop at the field's end.
    zel::zip::readExtendedTimes(reinterpret_cast<const unsigned char*>(c.extra.data()), c.extra.size(), e);
    EXPECT_EQ(fileTime(e.writeTime) == 0 ? -1 : unixOf(e.writeTime), c.write);
    EXPECT_EQ(fileTime(e.accessTime) == 0 ? -1 : unixOf(e.accessTime), c.access);
    EXPECT_EQ(fileTime(e.creationTime) == 0 ? -1 : unixOf(e.creationTime), c.creation);
  }
}

TEST(ReaderTimes, DosTimeWithoutExtendedBlock) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  // Python stores only the DOS fields, in local time.
  const char* const script = R"(
import sys, time, zipfile
t = time.localtime(1614834368)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('t.txt', t[:6]), 'x')
)";
  ASSERT_TRUE(python(dir, script, "'" + (dir / "t.zip") + "'"));
  HZIP hz = openFile(dir / "t.zip");
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
  // The DOS fields were written from local time and read back to the same Unix time. The stamp is
  // even because DOS times count seconds in steps of two.
  EXPECT_EQ(unixOf(e.writeTime), 1614834368);
  // With only DOS fields stored, the access and creation times are copied from the write time.
  EXPECT_EQ(fileTime(e.accessTime), fileTime(e.writeTime));
  EXPECT_EQ(fileTime(e.creationTime), fileTime(e.writeTime));
  CloseZipU(hz);
}

}  // namespace
