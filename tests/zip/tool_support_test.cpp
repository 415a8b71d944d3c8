// The calls a lister or a tool needs beside the classic ones: describing items
// the reader cannot extract, names in code page 936, telling why a file does
// not open, compression levels and Unix modes in the writer.
#include <gtest/gtest.h>

#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include <cstring>

#include "reader_support.h"

namespace {

using namespace readertest;

// An archive of one memory item named name, made by our writer in memory.
std::string memoryArchive(const std::string& name, const std::string& data) {
  std::vector<char> block(65536);
  HZIP w = CreateZip(block.data(), static_cast<unsigned int>(block.size()), nullptr);
  EXPECT_NE(w, nullptr);
  std::string copy = data;
  EXPECT_EQ(ZipAdd(w, u16(name).c_str(), copy.data(), static_cast<unsigned int>(copy.size())), ZIPRES_SUCCESS);
  void* mem = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(ZipGetMemory(w, &mem, &len), ZIPRES_SUCCESS);
  std::string out(static_cast<const char*>(mem), len);
  CloseZipZ(w);
  return out;
}

// Replaces every occurrence of from by to (same length) in the archive bytes:
// the name stands in the local header and in the central entry.
void patchAll(std::string& zip, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + 1)) {
    zip.replace(at, to.size(), to);
  }
}

TEST(ZipItemInfo, ListsItemsTheReaderCannotExtract) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  // BZip2 from Python's zipfile, marked PPMd (method 98); an AES item forged from a stored one (method
  // 99 and the AES extra block in both headers), which is described and
  // extractable, though its forged data then fails the password check.
  ASSERT_TRUE(python(dir, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("plain.txt", "plain " * 100, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("bz.txt", "bzip2 " * 100, compress_type=zipfile.ZIP_BZIP2)
    aes = zipfile.ZipInfo("aes.bin")
    aes.extra = b"\x01\x99\x07\x00\x02\x00AE\x03\x08\x00"
    aes.flag_bits |= 1
    z.writestr(aes, b"x" * 40)
data = bytearray(open(sys.argv[1], "rb").read())
# method 12 -> 98 in both headers of bz.txt
data[data.rfind(b"PK\x03\x04", 0, data.find(b"bz.txt")) + 8] = 98
data[data.rfind(b"PK\x01\x02", 0, data.rfind(b"bz.txt")) + 10] = 98
# method 0 -> 99 in the local header and the central entry of aes.bin
loc = data.find(b"PK\x03\x04", data.find(b"bz.txt") + 1)
data[loc + 8:loc + 10] = b"\x63\x00"
cen = data.rfind(b"PK\x01\x02")
data[cen + 10:cen + 12] = b"\x63\x00"
open(sys.argv[1], "wb").write(bytes(data))
)",
                     "'" + (dir / "mixed.zip") + "'"));
  HZIP hz = openFile(dir / "mixed.zip");
  ASSERT_NE(hz, nullptr);
  struct Want {
    const char* name;
    unsigned method, encryption, aesBits;
    bool extractable;
  } const want[] = {{"plain.txt", 8, ZIPENC_NONE, 0, true},
                    {"bz.txt", 98, ZIPENC_NONE, 0, false},
                    {"aes.bin", 8, ZIPENC_AES, 256, true}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    ZIPITEMINFO info;
    ASSERT_EQ(GetZipItemInfo(hz, i, &info), ZIPRES_SUCCESS);
    EXPECT_EQ(u8(info.name), want[i].name);
    EXPECT_EQ(info.method, want[i].method);
    EXPECT_EQ(info.encryption, want[i].encryption);
    EXPECT_EQ(info.aesBits, want[i].aesBits);
    EXPECT_EQ(info.extractable, want[i].extractable);
    EXPECT_NE(info.uncompressedSize, 0u);
    EXPECT_GT(info.writeTime.dwHighDateTime, 0u);
    // The classic call keeps refusing what it cannot extract.
    ZIPENTRY e;
    EXPECT_EQ(GetZipItem(hz, i, &e), want[i].extractable ? ZIPRES_SUCCESS : ZIPRES_CORRUPT);
  }
  ZIPITEMINFO info;
  EXPECT_EQ(GetZipItemInfo(hz, 3, &info), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(GetZipItemInfo(hz, 0, nullptr), ZIPRES_BAD_ARGUMENTS);
  CloseZipU(hz);
}

TEST(ZipItemInfo, LeavesAPiecewiseExtractionAlone) {
  std::string zip = memoryArchive("a.txt", sampleBytes(40000, 1));
  HZIP hz = OpenZip(zip.data(), static_cast<unsigned int>(zip.size()), nullptr);
  ASSERT_NE(hz, nullptr);
  std::vector<char> buf(16384);
  ASSERT_EQ(UnzipItem(hz, 0, buf.data(), 16384), ZIPRES_MORE_DATA);
  ZIPITEMINFO info;
  ASSERT_EQ(GetZipItemInfo(hz, 0, &info), ZIPRES_SUCCESS);
  EXPECT_EQ(info.crc32 != 0, true);
  EXPECT_EQ(UnzipItem(hz, 0, buf.data(), 16384), ZIPRES_MORE_DATA);
  EXPECT_EQ(UnzipItem(hz, 0, buf.data(), 16384), ZIPRES_SUCCESS);
  CloseZipU(hz);
}

TEST(ZipNameCodePage, GbkNamesWithoutTheUtf8FlagDecodeAs936) {
  // "zh.txt" patched to the GBK bytes of 中 (D6 D0); our writer never sets
  // the UTF-8 flag, as archivers on Chinese Windows do not.
  std::string zip = memoryArchive("zh.txt", "ni hao");
  patchAll(zip, "zh.txt", "\xD6\xD0.txt");
  HZIP hz = OpenZip(zip.data(), static_cast<unsigned int>(zip.size()), nullptr);
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
  EXPECT_NE(u8(e.name), "中.txt");  // taken as UTF-8 by default
  EXPECT_EQ(SetUnzipNameCodePage(hz, 1252), ZIPRES_BAD_ARGUMENTS);
  ASSERT_EQ(SetUnzipNameCodePage(hz, 936), ZIPRES_SUCCESS);
  ASSERT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(u8(e.name), "中.txt");
  ZIPITEMINFO info;
  ASSERT_EQ(GetZipItemInfo(hz, 0, &info), ZIPRES_SUCCESS);
  EXPECT_EQ(u8(info.name), "中.txt");
  EXPECT_FALSE(info.utf8Name);
  // Finding by name still compares the stored bytes.
  int index = 0;
  EXPECT_EQ(FindZipItem(hz, u16("中.txt").c_str(), false, &index, nullptr), ZIPRES_NOT_FOUND);
  CloseZipU(hz);
}

TEST(CheckZipFile, TellsWhyAFileDoesNotOpen) {
  TempDir dir;
  const std::string good = memoryArchive("a.txt", sampleBytes(5000, 2));
  writeFile(dir / "good.zip", good);
  writeFile(dir / "cut.zip", good.substr(0, good.size() / 2));
  writeFile(dir / "text.txt", "just some text\n");
  writeFile(dir / "empty.zip", "");
  fs::create_directories(dir / "folder");
  const struct {
    const char* name;
    int want;
  } cases[] = {{"good.zip", ZIPFILE_OK},        {"cut.zip", ZIPFILE_TRUNCATED}, {"text.txt", ZIPFILE_NOT_ZIP},
               {"empty.zip", ZIPFILE_NOT_ZIP},  {"folder", ZIPFILE_UNREADABLE}, {"missing.zip", ZIPFILE_MISSING}};
  for (const auto& c : cases) {
    EXPECT_EQ(CheckZipFile(u16(dir / c.name).c_str()), c.want) << c.name;
  }
}

TEST(ZipWriterOptions, LevelsAndUnixModesAsPeersReadThem) {
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("python3")) GTEST_SKIP() << "python3 not installed";
  TempDir dir;
  writeFile(dir / "run.sh", "#!/bin/sh\necho hi\n" + sampleBytes(20000, 3));
  writeFile(dir / "data.txt", sampleBytes(20000, 4));
  ASSERT_EQ(chmod((dir / "run.sh").c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir / "data.txt").c_str(), 0640), 0);
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    const std::string zip = dir / ("l" + std::to_string(level) + ".zip");
    HZIP w = CreateZip(u16(zip).c_str(), nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ZipSetLevel(w, 10), ZIPRES_BAD_ARGUMENTS);
    ASSERT_EQ(ZipSetLevel(w, level), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipSetUnixModes(w, true), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipAdd(w, u16("run.sh").c_str(), u16(dir / "run.sh").c_str()), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipAdd(w, u16("data.txt").c_str(), u16(dir / "data.txt").c_str()), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipAddFolder(w, u16("sub").c_str()), ZIPRES_SUCCESS);
    ASSERT_EQ(CloseZipZ(w), ZIPRES_SUCCESS);
    // Python reads back the method, the host and the modes, and tests the data.
    const std::string method = level == 0 ? "0" : "8";
    const std::string flags = level == 0 ? "0" : level == 1 ? "6" : "2";
    EXPECT_TRUE(python(dir, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
got = {i.filename: (i.compress_type, i.create_system, oct(i.external_attr >> 16), i.flag_bits & 6) for i in z.infolist()}
want = {"run.sh": ()" + method + R"(, 3, "0o100750", )" + flags + R"(),
        "data.txt": ()" + method + R"(, 3, "0o100640", )" + flags + R"(),
        "sub/": (0, 3, "0o40755", 0)}
assert got == want, got
)",
                       "'" + zip + "'"));
    // Our reader gives the mode back and the Windows bits it implies.
    HZIP hz = openFile(zip);
    ASSERT_NE(hz, nullptr);
    ZIPITEMINFO info;
    ASSERT_EQ(GetZipItemInfo(hz, 0, &info), ZIPRES_SUCCESS);
    EXPECT_EQ(info.unixMode, 0100750u);
    ASSERT_EQ(GetZipItemInfo(hz, 2, &info), ZIPRES_SUCCESS);
    EXPECT_NE(info.attributes & 0x10u, 0u);
    CloseZipU(hz);
  }
  // Off by default: the classic host and attributes.
  HZIP w = CreateZip(u16(dir / "classic.zip").c_str(), nullptr);
  ASSERT_EQ(ZipAdd(w, u16("run.sh").c_str(), u16(dir / "run.sh").c_str()), ZIPRES_SUCCESS);
  ASSERT_EQ(CloseZipZ(w), ZIPRES_SUCCESS);
  HZIP hz = openFile(dir / "classic.zip");
  ZIPITEMINFO info;
  ASSERT_EQ(GetZipItemInfo(hz, 0, &info), ZIPRES_SUCCESS);
  EXPECT_EQ(info.versionMadeBy, 0x0B17u);
  EXPECT_EQ(info.unixMode, 0u);
  CloseZipU(hz);
  EXPECT_EQ(ZipSetLevel(nullptr, 1), ZIPRES_BAD_ARGUMENTS);
}

}  // namespace
