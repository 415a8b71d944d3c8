// AES-encrypted items as 7-Zip writes them: listed with their real method,
// extracted exactly with the password, and refused whole, with nothing
// delivered, when the password is wrong or the data was changed.
#include <gtest/gtest.h>

#include <cstring>

#include "reader_support.h"
#include "support/handles.h"

using namespace readertest;

namespace {

struct SevenZipCase {
  const char* label;
  const char* options;  // 7z options besides the password
  int method;           // expected real method of data.bin
};

void PrintTo(const SevenZipCase& c, std::ostream* os) { *os << c.label; }

class SevenZipAes : public ::testing::TestWithParam<SevenZipCase> {};

TEST_P(SevenZipAes, ListsAndExtractsExactly) {
  const SevenZipCase& c = GetParam();
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("7z")) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  const std::string src = dir / "src", out = dir / "out", archive = dir / "t.zip";
  writeFile(src + "/tiny.txt", "hi\n");  // shorter than a block
  writeFile(src + "/empty.txt", "");
  writeFile(src + "/data.bin", sampleBytes(200001, 4));
  writeFile(src + "/sub/deep.txt", sampleBytes(40000, 9));
  ASSERT_TRUE(sh("cd '" + src + "' && 7z a -tzip " + c.options + " -p'pass word' '" + archive + "' . >/dev/null"));

  HZIP hz = openFile(archive, "pass word");
  ASSERT_NE(hz, nullptr);
  int index = -1, method = -1;
  bool encrypted = false;
  ZIPENTRY e;
  ASSERT_EQ(FindZipItem(hz, u16("data.bin").c_str(), false, &index, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.uncompressedSize, 200001u);
  ASSERT_EQ(GetZipItemMethod(hz, index, &method, &encrypted), ZIPRES_SUCCESS);
  EXPECT_EQ(method, c.method);
  EXPECT_TRUE(encrypted);

  ASSERT_EQ(extractAll(hz, out), ZIPRES_SUCCESS);
  for (const std::string& f : filesUnder(src)) EXPECT_TRUE(readFile(out + "/" + f) == readFile(src + "/" + f)) << f;
  EXPECT_EQ(filesUnder(out), filesUnder(src));

  // Into memory in pieces too, with a piece size that splits cipher blocks.
  std::string got;
  std::vector<char> piece(1000);
  unsigned long r;
  while ((r = UnzipItem(hz, index, piece.data(), static_cast<unsigned int>(piece.size()))) == ZIPRES_MORE_DATA) {
    got.append(piece.data(), piece.size());
  }
  ASSERT_EQ(r, ZIPRES_SUCCESS);
  got.append(piece.data(), 200001 % piece.size());
  EXPECT_TRUE(got == readFile(src + "/data.bin"));
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SevenZipAes,
    ::testing::Values(SevenZipCase{"Aes256Deflated", "-mem=AES256", 8}, SevenZipCase{"Aes128Deflated", "-mem=AES128", 8},
                      SevenZipCase{"Aes256Stored", "-mem=AES256 -mm=Copy", 0},
                      SevenZipCase{"Aes192Stored", "-mem=AES192 -mm=Copy", 0}),
    [](const ::testing::TestParamInfo<SevenZipCase>& i) { return std::string(i.param.label); });

// A 7-Zip archive (AES-256, both items AE-2) of hello.txt (13 bytes, stored)
// and notes.txt (5083 bytes, deflated), password "correct horse". The salt of
// notes.txt is fixed by the file, so a wrong password that its 2-byte
// verifier accepts could be found once, by trying: "wrong-43465".
const std::string kFixture = std::string(ZEL_TEST_DATA_DIR) + "/zip/aes256-7z.zip";
const char* const kPassword = "correct horse";
const char* const kPassesVerifier = "wrong-43465";

std::string fixtureBytes() { return readFile(kFixture); }

// Byte offset of notes.txt's encrypted data in the fixture: after its local
// header, name, extra field, salt and verifier.
std::size_t notesDataOffset(const std::string& zip) {
  const std::size_t second = zip.find(std::string("PK\x03\x04", 4), 4);
  const auto le16 = [&](std::size_t p) { return static_cast<unsigned char>(zip[p]) | static_cast<unsigned char>(zip[p + 1]) << 8; };
  return second + 30 + le16(second + 26) + le16(second + 28) + 16 + 2;
}

struct RefusalCase {
  const char* label;
  const char* password;
  bool flipByte;  // change one byte of notes.txt's encrypted data
  unsigned long expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class AesRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AesRefusal, DeliversNothing) {
  const RefusalCase& c = GetParam();
  std::string zip = fixtureBytes();
  ASSERT_FALSE(zip.empty());
  if (c.flipByte) zip[notesDataOffset(zip) + 100] ^= 0x01;
  HZIP hz = OpenZip(&zip[0], static_cast<unsigned int>(zip.size()), c.password);
  ASSERT_NE(hz, nullptr);
  int index = -1;
  ASSERT_EQ(FindZipItem(hz, u16("notes.txt").c_str(), false, &index, nullptr), ZIPRES_SUCCESS);

  std::vector<char> buffer(8192, '\x5A');
  EXPECT_EQ(UnzipItem(hz, index, buffer.data(), static_cast<unsigned int>(buffer.size())), c.expected);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\x5A'), static_cast<long>(buffer.size()));

  TempDir dir;
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir.path()).c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, index, u16("out/notes.txt").c_str()), c.expected);
  EXPECT_FALSE(fs::exists(dir / "out/notes.txt"));

  const std::string target = dir / "notes.txt";
  void* const f = zeltest::openHandle(target, zeltest::Access::kCreate);
  ASSERT_NE(f, zeltest::kNoHandle);
  EXPECT_EQ(UnzipItemHandle(hz, index, f), c.expected);
  zeltest::closeHandle(f);
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, AesRefusal,
    ::testing::Values(RefusalCase{"NoPassword", nullptr, false, ZIPRES_PASSWORD},
                      RefusalCase{"WrongPassword", "Correct horse", false, ZIPRES_PASSWORD},
                      RefusalCase{"WrongPasswordPassingVerifier", kPassesVerifier, false, ZIPRES_CORRUPT},
                      RefusalCase{"ChangedByte", kPassword, true, ZIPRES_CORRUPT}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.label); });

TEST(AesFixture, ExtractsWithThePassword) {
  std::string zip = fixtureBytes();
  HZIP hz = OpenZip(&zip[0], static_cast<unsigned int>(zip.size()), kPassword);
  ASSERT_NE(hz, nullptr);
  char buffer[8192];
  ASSERT_EQ(UnzipItem(hz, 0, buffer, sizeof buffer), ZIPRES_SUCCESS);
  EXPECT_EQ(std::string(buffer, 13), "hello, world\n");
  ASSERT_EQ(UnzipItem(hz, 1, buffer, sizeof buffer), ZIPRES_SUCCESS);
  EXPECT_EQ(std::string(buffer, 12), "page record ");
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);
}

}  // namespace
