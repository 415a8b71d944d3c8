// ZIP64: archives past 65535 items or 4 GiB offsets, written only when
// needed and read from our writer, from Python's zipfile and from small forged
// archives. Archives that fit the classic fields keep the classic records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include "support/handles.h"
#include "writer_support.h"

using namespace zipwtest;

namespace {

const std::string kZip64End("PK\x06\x06", 4);
const std::string kZip64Locator("PK\x06\x07", 4);

// A memory archive of count empty folders.
std::string foldersArchive(unsigned count) {
  const unsigned cap = count * 130u + 4096u;
  std::vector<char> block(cap);
  HZIP hz = CreateZip(block.data(), cap, nullptr);
  EXPECT_NE(hz, nullptr);
  for (unsigned i = 0; i < count; ++i) {
    const std::u16string name = U(std::to_string(i));
    EXPECT_EQ(ZipAddFolder(hz, W(name.c_str())), ZIPRES_SUCCESS) << i;
  }
  void* p = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  std::string bytes(block.data(), len);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return bytes;
}

TEST(Zip64Writer, EndRecordOnlyPast65535Items) {
  const std::string classic = foldersArchive(65535);
  EXPECT_EQ(classic.find(kZip64End), std::string::npos);
  EXPECT_EQ(classic.find(kZip64Locator), std::string::npos);
  EXPECT_EQ(parseArchive(classic).count, 65535);

  TempDir dir;
  std::string wide = foldersArchive(70000);
  ASSERT_GT(wide.size(), 98u);
  // ZIP64 end record, locator, then the classic record with saturated counts.
  EXPECT_EQ(wide.substr(wide.size() - 22 - 20 - 56, 4), kZip64End);
  EXPECT_EQ(wide.substr(wide.size() - 22 - 20, 4), kZip64Locator);
  EXPECT_EQ(le16(wide, wide.size() - 22 + 10), 0xFFFF);
  writeAll(dir.file("wide.zip"), wide);

  HZIP hz = OpenZip(&wide[0], static_cast<unsigned>(wide.size()), nullptr);
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  EXPECT_EQ(GetZipItem(hz, -1, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.index, 70000);
  EXPECT_EQ(GetZipItem(hz, 69999, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.name)), u"69999/");
  CloseZipU(hz);

  if (havePeer("python3")) {
    std::string out;
    EXPECT_EQ(run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                  "assert len(z.infolist())==70000; assert z.testzip() is None\" '" + dir.file("wide.zip") + "'",
                  &out),
              0)
        << out;
  }
  if (havePeer("unzip")) {
    EXPECT_EQ(run("unzip -tqq '" + dir.file("wide.zip") + "'"), 0);
  }
}

// An archive that starts 4 GiB into a (sparse) file: its item's offset and the
// central directory's need ZIP64 fields, its sizes do not.
TEST(Zip64Writer, OffsetsPast4GiB) {
  TempDir dir;
  const std::string out = dir.file("far.zip");
  void* const fd = zeltest::openHandle(out, zeltest::Access::kCreate);
  ASSERT_NE(fd, zeltest::kNoHandle);
  if (!zeltest::resizeHandle(fd, 0x100000000LL)) {
    zeltest::closeHandle(fd);
    GTEST_SKIP() << "no sparse files here";
  }
  ASSERT_TRUE(zeltest::seekHandle(fd, 0x100000000LL));
  HZIP hz = CreateZipHandle(fd, nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "abc";
  EXPECT_EQ(ZipAdd(hz, W(u"a.txt"), data, 3), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  zeltest::closeHandle(fd);

  const std::u16string out16 = U(out);
  HZIP r = OpenZip(W(out16.c_str()), nullptr);
  ASSERT_NE(r, nullptr);
  ZIPENTRY64 e;
  EXPECT_EQ(GetZipItem64(r, 0, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.uncompressedSize, 3u);
  char back[8] = {};
  EXPECT_EQ(UnzipItem(r, 0, back, sizeof back), ZIPRES_SUCCESS);
  EXPECT_STREQ(back, "abc");
  CloseZipU(r);

  if (havePeer("python3")) {
    std::string text;
    EXPECT_EQ(run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist()[0]; "
                  "assert i.header_offset==1<<32, i.header_offset; assert z.read('a.txt')==b'abc'\" '" + out + "'",
                  &text),
              0)
        << text;
  }
}

// A stored item "a.txt" holding "hello" whose central entry keeps every size
// and offset in its ZIP64 block, in an archive with a ZIP64 end record, after
// prefix bytes of other data. centralSize forges the sizes the central block
// tells (the local header then defers to a data descriptor).
std::string forgedArchive(std::size_t prefix, std::uint64_t centralSize) {
  const std::string name = "a.txt", data = "hello";
  const bool honest = centralSize == data.size();
  std::string b(prefix, 'x');
  const std::uint64_t local = 0;
  auto p16 = [&](std::uint32_t v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8 & 0xFF)); };
  auto p32 = [&](std::uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
  auto p64 = [&](std::uint64_t v) { p32(static_cast<std::uint32_t>(v)), p32(static_cast<std::uint32_t>(v >> 32)); };
  const std::uint32_t crc = 0x3610A686;  // CRC-32 of "hello"
  p32(0x04034B50), p16(45), p16(honest ? 0 : 8), p16(0), p32(0), p32(honest ? crc : 0);
  p32(0xFFFFFFFF), p32(0xFFFFFFFF), p16(5), p16(20);
  b += name;
  p16(1), p16(16), p64(honest ? 5 : 0), p64(honest ? 5 : 0);
  b += data;
  const std::uint64_t central = b.size() - prefix;
  p32(0x02014B50), p16(0x032D), p16(45), p16(honest ? 0 : 8), p16(0), p32(0), p32(crc);
  p32(0xFFFFFFFF), p32(0xFFFFFFFF), p16(5), p16(28), p16(0), p16(0), p16(0), p32(0x81A40000), p32(0xFFFFFFFF);
  b += name;
  p16(1), p16(24), p64(centralSize), p64(centralSize), p64(local);
  const std::uint64_t centralEnd = b.size() - prefix;
  p32(0x06064B50), p64(44), p16(0x032D), p16(45), p32(0), p32(0), p64(1), p64(1), p64(centralEnd - central),
      p64(central);
  p32(0x07064B50), p32(0), p64(centralEnd), p32(1);
  p32(0x06054B50), p16(0), p16(0), p16(0xFFFF), p16(0xFFFF), p32(0xFFFFFFFF), p32(0xFFFFFFFF), p16(0);
  return b;
}

TEST(Zip64Reader, ForgedRecordsAreRead) {
  for (std::size_t prefix : {std::size_t{0}, std::size_t{100}}) {
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    std::string b = forgedArchive(prefix, 5);
    HZIP hz = OpenZip(&b[0], static_cast<unsigned>(b.size()), nullptr);
    ASSERT_NE(hz, nullptr);
    ZIPENTRY e;
    EXPECT_EQ(GetZipItem(hz, -1, &e), ZIPRES_SUCCESS);
    EXPECT_EQ(e.index, 1);
    EXPECT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
    EXPECT_EQ(e.uncompressedSize, 5u);
    char back[16] = {};
    EXPECT_EQ(UnzipItem(hz, 0, back, sizeof back), ZIPRES_SUCCESS);
    EXPECT_STREQ(back, "hello");
    CloseZipU(hz);
  }
  if (havePeer("python3")) {
    TempDir dir;
    writeAll(dir.file("forged.zip"), forgedArchive(0, 5));
    std::string out;
    EXPECT_EQ(run("python3 -c \"import zipfile,sys; assert zipfile.ZipFile(sys.argv[1]).read('a.txt')==b'hello'\" '" +
                      dir.file("forged.zip") + "'",
                  &out),
              0)
        << out;
  }
}

// An item the classic entry cannot describe: one clear result, and the 64-bit
// call tells its size.
TEST(Zip64Reader, ClassicEntrySaysItCannotDescribeAHugeItem) {
  std::string b = forgedArchive(0, 5ull << 30);
  HZIP hz = OpenZip(&b[0], static_cast<unsigned>(b.size()), nullptr);
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  EXPECT_EQ(GetZipItem(hz, 0, &e), ZIPRES_TOO_LARGE);
  EXPECT_EQ(e.uncompressedSize, 0xFFFFFFFFu);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.name)), u"a.txt");
  ZIPENTRY64 w;
  EXPECT_EQ(GetZipItem64(hz, 0, &w), ZIPRES_SUCCESS);
  EXPECT_EQ(w.uncompressedSize, 5ull << 30);
  EXPECT_EQ(w.compressedSize, 5ull << 30);
  char msg[128];
  FormatZipMessageU(ZIPRES_TOO_LARGE, nullptr, 0);
  FormatZipMessageZ(ZIPRES_TOO_LARGE, msg, sizeof msg);
  EXPECT_NE(std::string(msg), "unknown zip result code");
  CloseZipU(hz);
}

// Python writes 70,000 empty files with a ZIP64 end record; every one lists
// and extracts.
TEST(Zip64Reader, PythonArchiveOf70000Items) {
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  const std::string path = dir.file("py.zip");
  ASSERT_EQ(run("python3 -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                "    [z.writestr('f%05d.txt' % i, '') for i in range(70000)]\" '" + path + "'"),
            0);
  const std::u16string path16 = U(path);
  HZIP hz = OpenZip(W(path16.c_str()), nullptr);
  ASSERT_NE(hz, nullptr);
  ZIPENTRY64 e;
  EXPECT_EQ(GetZipItem64(hz, -1, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.index, 70000);
  int index = -1;
  EXPECT_EQ(FindZipItem(hz, W(u"f69999.txt"), false, &index, nullptr), ZIPRES_SUCCESS);
  EXPECT_EQ(index, 69999);
  EXPECT_EQ(GetZipItem64(hz, 69999, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.name)), u"f69999.txt");
  char c;
  EXPECT_EQ(UnzipItem(hz, 69999, &c, 1), ZIPRES_SUCCESS);
  CloseZipU(hz);
}

}  // namespace
