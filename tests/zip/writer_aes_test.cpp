// AES-256 items from the writer: 7-Zip tests and extracts them exactly, the
// headers name the real method in the AES block, short items leave their
// CRC-32 out (AE-2), every item gets a salt of its own, and a writer that is
// not asked for AES keeps writing traditional encryption.
#include <gtest/gtest.h>

#include <zelUtil/zip/ZipReader.h>
#include <zelUtil/zip/ZipWriter.h>

#include <set>

#include "writer_support.h"

using namespace zipwtest;

namespace {

// Both the writer and the 7z commands use this password, and the commands wrap it in single quotes
// when they build their shell lines.
const char* const kPassword = "aes pass";

// One entry that every AES archive holds. Besides the data, it records what that entry's AES extra
// block must report.
struct Item {
  const char* name;
  std::string data;
  int method;      // real method expected
  int aeVersion;  // 1 or 2
};

// The entries straddle one boundary: tiny.txt (19 bytes) expects AE-2 and twenty.txt (20 bytes)
// expects AE-1. inner.zip expects real method 0 because its ".zip" extension makes the writer
// store it. The list is rebuilt on each call, so the data can be compared against a fresh copy.
std::vector<Item> items() {
  return {{"tiny.txt", "nineteen bytes 19!\n", 8, 2},  // 19 bytes: just short enough for AE-2
          {"twenty.txt", "twenty bytes exactly", 8, 1},
          {"big.bin", sampleData(300001, 5), 8, 1},
          {"inner.zip", sampleData(20000, 6), 0, 1}};  // a stored extension
}

// Writes items() (and a folder) with AES into the file path: one add at a
// time, or all through ZipAddItems with worker threads, which derive the keys
// side by side.
void writeAesArchive(const std::string& path, bool workers = false) {
  // The password given here is what lets the switch to AES on the next line succeed;
  // SchemeChoiceAndRefusals shows that a writer without a password refuses AES.
  HZIP hz = CreateZip(W(U(path).c_str()), kPassword);
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(ZipSetEncryption(hz, ZIP_ENCRYPTION_AES256), ZIPRES_SUCCESS);
  std::vector<Item> list = items();
  // ZIPITEM and ZipAdd only receive pointers into these strings, so names must outlive every add
  // and the close.
  std::vector<std::u16string> names;
  for (const Item& it : list) names.push_back(U(it.name));
  if (workers) {
    std::vector<ZIPITEM> batch;
    // Both branches add the folder first. The checks in HeadersCarryTheAesBlockAndHideShortCrcs
    // therefore find "dir/" at entry 0, with the items following in items() order.
    batch.push_back(ZIPITEM{ZIPITEM_FOLDER, W(u"dir"), nullptr, nullptr, nullptr, 0, 0});
    for (std::size_t i = 0; i < list.size(); ++i) {
      batch.push_back(ZIPITEM{ZIPITEM_MEMORY, W(names[i].c_str()), nullptr, &list[i].data[0], nullptr,
                              static_cast<unsigned int>(list[i].data.size()), 0});
    }
    // An ASSERT inside this void helper only returns from the helper. A caller then goes on and
    // fails later, on the archive's contents.
    ASSERT_EQ(ZipAddItems(hz, batch.data(), static_cast<unsigned int>(batch.size()), 2, nullptr, nullptr),
              ZIPRES_SUCCESS);
  } else {
    ASSERT_EQ(ZipAddFolder(hz, W(u"dir")), ZIPRES_SUCCESS);
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(ZipAdd(hz, W(names[i].c_str()), &list[i].data[0], static_cast<unsigned int>(list[i].data.size())),
                ZIPRES_SUCCESS);
    }
  }
  // Closing writes the central directory and the end record. Until then the file cannot be parsed
  // or read by 7z.
  ASSERT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

// The data of the AES block in an extra field, or an empty string.
std::string aesBlock(const std::string& extra) {
  // Extra fields are read as a 16-bit little-endian id, a 16-bit size, then size bytes of data.
  // The p + 4 bound stops the walk at a trailing partial header. Example: id 0x9901 with size 7
  // returns the 7 data bytes that start at p + 4.
  for (std::size_t p = 0; p + 4 <= extra.size();) {
    const std::size_t size = le16(extra, p + 2);
    if (le16(extra, p) == 0x9901) return extra.substr(p + 4, size);
    p += 4 + size;
  }
  // An empty result means there is no AES block. The folder entry is expected to give this.
  return std::string();
}

// The parameter picks how items are added: false adds them one at a time, true sends them through
// ZipAddItems with workers.
class AesWriterPeer : public ::testing::TestWithParam<bool> {};

TEST_P(AesWriterPeer, SevenZipTestsAndExtractsExactly) {
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("7z")) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  const std::string archive = dir.file("a.zip");
  writeAesArchive(archive, GetParam());
  std::string out;
  // 7z t decrypts and checks every item. Its output is attached to a failure so the reason shows.
  ASSERT_EQ(run("7z t -p'" + std::string(kPassword) + "' '" + archive + "'", &out), 0) << out;
  EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
  ASSERT_EQ(run("cd '" + dir.path() + "' && 7z x -oout -p'" + kPassword + "' a.zip", &out), 0) << out;
  // Extracted bytes must match exactly, including those of the 300001-byte item and of the stored
  // inner.zip.
  for (const Item& it : items()) EXPECT_TRUE(readAll(dir.file(std::string("out/") + it.name)) == it.data) << it.name;
  EXPECT_EQ(run("test -d '" + dir.file("out/dir") + "'"), 0);
  // A wrong password is refused by 7-Zip as well.
  EXPECT_NE(run("7z t -p'not it' '" + archive + "'"), 0);
}

// The name generator gives the two instances readable suffixes instead of numbers.
INSTANTIATE_TEST_SUITE_P(Adds, AesWriterPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "WithWorkers" : "OneByOne"; });

TEST(AesWriter, HeadersCarryTheAesBlockAndHideShortCrcs) {
  TempDir dir;
  const std::string archive = dir.file("a.zip");
  writeAesArchive(archive);
  const std::string b = readAll(archive);
  const Archive a = parseArchive(b);
  // The one extra entry is the folder "dir/", at index 0.
  ASSERT_EQ(a.entries.size(), items().size() + 1);
  EXPECT_EQ(a.entries[0].method, 0) << "a folder is not encrypted";
  EXPECT_EQ(a.entries[0].flags & 1, 0);
  EXPECT_TRUE(aesBlock(a.entries[0].extra).empty());

  std::set<std::string> salts;
  const std::vector<Item> expected = items();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Central& c = a.entries[i + 1];
    const Item& it = expected[i];
    SCOPED_TRACE(it.name);
    // Method 99 in the header marks AES. The real method moves into the AES block, where
    // le16(block, 5) reads it.
    EXPECT_EQ(c.method, 99);
    EXPECT_EQ(c.flags & 1, 1);
    EXPECT_EQ(c.uncompressed, it.data.size());
    const std::string block = aesBlock(c.extra);
    // The block's seven bytes are read in this order: vendor version (2), "AE" (2), key strength
    // (1), real method (2).
    ASSERT_EQ(block.size(), 7u);
    EXPECT_EQ(le16(block, 0), it.aeVersion);
    EXPECT_EQ(block.substr(2, 2), "AE");
    EXPECT_EQ(static_cast<unsigned char>(block[4]), 3) << "256-bit key";
    EXPECT_EQ(le16(block, 5), it.method);
    // AE-2 stores a CRC of 0, so only the AE-1 items must carry a nonzero CRC.
    if (it.aeVersion == 2) {
      EXPECT_EQ(c.crc, 0u);
    }
    if (it.aeVersion == 1) {
      EXPECT_NE(c.crc, 0u);
    }
    const Local l = parseLocal(b, c.offset);
    EXPECT_EQ(l.method, 99);
    // The local header must repeat the central entry's AES block byte for byte.
    EXPECT_EQ(aesBlock(l.extra), block);
    // With a 256-bit key the item data opens with a 16-byte salt. The set holds one salt per item,
    // so a repeated salt shrinks it below the item count.
    salts.insert(b.substr(l.dataAt, 16));
  }
  EXPECT_EQ(salts.size(), expected.size()) << "every item has a salt of its own";

  // A second archive of the same items gets other salts again.
  writeAesArchive(dir.file("b.zip"));
  const std::string b2 = readAll(dir.file("b.zip"));
  for (const Central& c : parseArchive(b2).entries) {
    if (c.method == 99) {
      // None of the second archive's salts may already occur among the first archive's salts.
      EXPECT_EQ(salts.count(b2.substr(parseLocal(b2, c.offset).dataAt, 16)), 0u);
    }
  }
}

TEST(AesWriter, ReadsBackThroughTheReader) {
  TempDir dir;
  const std::string archive = dir.file("a.zip");
  writeAesArchive(archive);
  HZIP hz = OpenZip(W(U(archive).c_str()), kPassword);
  ASSERT_NE(hz, nullptr);
  for (const Item& it : items()) {
    int index = -1;
    ZIPENTRY e;
    ASSERT_EQ(FindZipItem(hz, W(U(it.name).c_str()), false, &index, &e), ZIPRES_SUCCESS);
    // The buffer has one spare byte. The resize drops that byte before the comparison.
    std::string got(it.data.size() + 1, '\0');
    EXPECT_EQ(UnzipItem(hz, index, &got[0], static_cast<unsigned int>(got.size())), ZIPRES_SUCCESS);
    got.resize(it.data.size());
    EXPECT_TRUE(got == it.data) << it.name;
  }
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
}

TEST(AesWriter, SchemeChoiceAndRefusals) {
  TempDir dir;
  HZIP plain = CreateZip(W(U(dir.file("p.zip")).c_str()), nullptr);
  ASSERT_NE(plain, nullptr);
  // AES needs a password, so a writer created without one refuses it. The traditional scheme is
  // still accepted.
  EXPECT_EQ(ZipSetEncryption(plain, ZIP_ENCRYPTION_AES256), ZIPRES_BAD_ARGUMENTS) << "no password to encrypt with";
  EXPECT_EQ(ZipSetEncryption(plain, ZIP_ENCRYPTION_TRADITIONAL), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(plain), ZIPRES_SUCCESS);
  EXPECT_EQ(ZipSetEncryption(nullptr, ZIP_ENCRYPTION_AES256), ZIPRES_BAD_ARGUMENTS);

  // Back to traditional for the items that follow.
  HZIP hz = CreateZip(W(U(dir.file("m.zip")).c_str()), kPassword);
  ASSERT_NE(hz, nullptr);
  // 128 is not one of the accepted scheme values.
  EXPECT_EQ(ZipSetEncryption(hz, 128), ZIPRES_BAD_ARGUMENTS);
  std::string data = sampleData(1000, 2);
  ASSERT_EQ(ZipSetEncryption(hz, ZIP_ENCRYPTION_AES256), ZIPRES_SUCCESS);
  ASSERT_EQ(ZipAdd(hz, W(u"aes.txt"), &data[0], 1000), ZIPRES_SUCCESS);
  // The switch applies only to the adds that follow it. aes.txt stays AES and zipcrypto.txt gets
  // the traditional scheme.
  ASSERT_EQ(ZipSetEncryption(hz, ZIP_ENCRYPTION_TRADITIONAL), ZIPRES_SUCCESS);
  ASSERT_EQ(ZipAdd(hz, W(u"zipcrypto.txt"), &data[0], 1000), ZIPRES_SUCCESS);
  ASSERT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  const std::string b = readAll(dir.file("m.zip"));
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].method, 99);
  EXPECT_EQ(a.entries[1].method, 8);
  // 0x0009 is the encrypted bit plus the data-descriptor bit, as for any traditionally encrypted
  // item.
  EXPECT_EQ(a.entries[1].flags, 0x0009);
  // 9 and 17 bytes are the sizes of the extended timestamp block alone, in the central entry and
  // in the local header respectively, so no AES block was added to this item.
  EXPECT_EQ(a.entries[1].extra.size(), 9u) << "the traditional item's extra field is unchanged";
  EXPECT_EQ(parseLocal(b, a.entries[1].offset).extra.size(), 17u);
  HZIP r = OpenZip(W(U(dir.file("m.zip")).c_str()), kPassword);
  ASSERT_NE(r, nullptr);
  std::string got(1001, '\0');
  // One reader with one password opens both schemes in the same archive.
  EXPECT_EQ(UnzipItem(r, 0, &got[0], 1001), ZIPRES_SUCCESS);
  EXPECT_TRUE(got.substr(0, 1000) == data);
  EXPECT_EQ(UnzipItem(r, 1, &got[0], 1001), ZIPRES_SUCCESS);
  EXPECT_TRUE(got.substr(0, 1000) == data);
  EXPECT_EQ(CloseZipU(r), ZIPRES_SUCCESS);
}

}  // namespace
