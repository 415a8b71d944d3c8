// The AES item primitives against items that 7-Zip encrypted: the verifier,
// the authentication code and the counter-mode keystream must reproduce
// exactly what 7-Zip wrote, for 128- and 256-bit keys.
#include <gtest/gtest.h>

#include <cstring>

#include "reader_support.h"
#include "zip/ZipAes.h"
#include "zip/ZipFormat.h"

using namespace readertest;
using namespace zel::zip;

namespace {

// Reads n bytes at p as a little-endian number, filling from the last byte down. For example,
// bytes 50 4B 03 04 at p = 0 with n = 4 give 0x04034B50, the local header signature checked below.
std::uint32_t le(const std::string& s, std::size_t p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[p + i]);
  return v;
}

// The first item of an archive as its local header lays it out.
struct RawItem {
  AesParams aes;
  // True only when the extra field holds a kExtraAes block that decodeAesBlock accepts.
  bool hasAes = false;
  std::uint16_t method = 0;
  std::string data;  // salt, verifier, encrypted data, code
};

// Reads the fixed 30-byte local header (method at offset 8, stored size at 18, name and extra
// lengths at 26 and 28), then the extra field and data that follow the name. Input under 30 bytes,
// or input without the signature, gives hasAes false and empty data. A size left to a data
// descriptor also gives empty data.
RawItem firstItem(const std::string& zip) {
  RawItem r;
  if (zip.size() < 30 || le(zip, 0, 4) != 0x04034B50) return r;
  r.method = static_cast<std::uint16_t>(le(zip, 8, 2));
  const std::size_t nameLength = le(zip, 26, 2), extraLength = le(zip, 28, 2);
  const std::size_t size = le(zip, 18, 4);
  const std::string extra = zip.substr(30 + nameLength, extraLength);
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  r.hasAes = findExtraBlock(reinterpret_cast<const unsigned char*>(extra.data()), extra.size(), kExtraAes, &data,
                            &dataSize) &&
             decodeAesBlock(data, dataSize, &r.aes);
  r.data = zip.substr(30 + nameLength + extraLength, size);
  return r;
}

struct SevenZipCase {
  const char* label;
  const char* method;  // -mem= value
  int strength;
};
// Test listings show the case by its label, not as raw bytes.
void PrintTo(const SevenZipCase& c, std::ostream* os) { *os << c.label; }

class SevenZipItem : public ::testing::TestWithParam<SevenZipCase> {};

TEST_P(SevenZipItem, VerifierCodeAndKeystreamMatch) {
  const SevenZipCase& c = GetParam();
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("7z")) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  // Longer than one keystream refill, and not a whole number of blocks.
  const std::string content = sampleBytes(70001, 3);
  writeFile(dir / "in.bin", content);
  const std::string password = "S3cret pass";
  // Copy stores without compression, so the encrypted bytes are the content itself; the size check
  // and the byte-for-byte comparisons below rely on that.
  ASSERT_TRUE(sh("cd '" + dir.path() + "' && 7z a -tzip -mm=Copy -mem=" + c.method + " -p'" + password +
                 "' t.zip in.bin >/dev/null"));
  const RawItem item = firstItem(readFile(dir / "t.zip"));
  ASSERT_TRUE(item.hasAes);
  EXPECT_EQ(item.method, kMethodAes);
  EXPECT_EQ(item.aes.strength, c.strength);
  // Method 0 is the method under the encryption, stored, as asked for with -mm=Copy.
  EXPECT_EQ(item.aes.method, 0);
  const std::size_t salt = aesSaltSize(c.strength);
  ASSERT_EQ(item.data.size(), content.size() + aesOverhead(c.strength));
  const auto* bytes = reinterpret_cast<const unsigned char*>(item.data.data());

  AesItemCipher cipher;
  unsigned char verifier[kAesVerifierSize];
  // The data starts with the salt, so bytes serves as the salt. begin derives the keys and gives
  // the verifier, which must equal the one 7-Zip stored just after the salt.
  ASSERT_TRUE(cipher.begin(password.data(), password.size(), bytes, c.strength, verifier));
  EXPECT_EQ(0, std::memcmp(verifier, bytes + salt, kAesVerifierSize));

  std::string body = item.data.substr(salt + kAesVerifierSize, content.size());
  // Fed in uneven pieces, as a stream would feed them.
  for (std::size_t p = 0; p < body.size(); p += 777) {
    const std::size_t n = std::min<std::size_t>(777, body.size() - p);
    // The code covers the encrypted bytes, so it is taken before decrypting. The 70001 bytes in
    // pieces of 777 make 90 whole pieces and a last one of 71.
    ASSERT_TRUE(cipher.authenticate(reinterpret_cast<const unsigned char*>(&body[p]), n));
  }
  unsigned char code[kAesMacSize];
  ASSERT_TRUE(cipher.finish(code));
  EXPECT_EQ(0, std::memcmp(code, bytes + item.data.size() - kAesMacSize, kAesMacSize));

  // Puts the keystream back at its first block, so the same cipher can decrypt after finish.
  cipher.restartCounter();
  // Pieces of 5000 are not a multiple of the 16-byte AES block, so most pieces start inside a
  // keystream block. The 70001 bytes give 14 pieces and a last one of a single byte.
  for (std::size_t p = 0; p < body.size(); p += 5000) {
    ASSERT_TRUE(cipher.decrypt(reinterpret_cast<unsigned char*>(&body[p]), std::min<std::size_t>(5000, body.size() - p)));
  }
  EXPECT_TRUE(body == content);

  // Encrypting the plain text again with the same salt gives 7-Zip's bytes
  // and code.
  AesItemCipher again;
  ASSERT_TRUE(again.begin(password.data(), password.size(), bytes, c.strength, verifier));
  std::string out(content.size(), '\0');
  ASSERT_TRUE(again.encrypt(reinterpret_cast<const unsigned char*>(content.data()),
                            reinterpret_cast<unsigned char*>(&out[0]), content.size()));
  // encrypt feeds the code with its own output, since finish here must give 7-Zip's code with no
  // authenticate call.
  ASSERT_TRUE(again.finish(code));
  EXPECT_TRUE(out == item.data.substr(salt + kAesVerifierSize, content.size()));
  EXPECT_EQ(0, std::memcmp(code, bytes + item.data.size() - kAesMacSize, kAesMacSize));
}

INSTANTIATE_TEST_SUITE_P(Aes, SevenZipItem,
                         ::testing::Values(SevenZipCase{"Aes128", "AES128", kAes128},
                                           SevenZipCase{"Aes256", "AES256", kAes256}),
                         [](const ::testing::TestParamInfo<SevenZipCase>& i) { return std::string(i.param.label); });

TEST(AesExtraBlock, ReadsWhatItWritesAndRefusesOthers) {
  std::string block;
  appendAesBlock(block, AesParams{AesParams::kVersion2, kAes256, 8});
  // Eleven bytes: a four-byte block header, then the seven bytes of data that decodeAesBlock
  // reads.
  ASSERT_EQ(block, std::string("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11));
  const auto* data = reinterpret_cast<const unsigned char*>(block.data()) + 4;
  AesParams a;
  ASSERT_TRUE(decodeAesBlock(data, block.size() - 4, &a));
  EXPECT_EQ(a.version, AesParams::kVersion2);
  EXPECT_EQ(a.strength, kAes256);
  EXPECT_EQ(a.method, 8);

  struct Bad {
    const char* what;
    std::size_t offset;  // into the block's data
    unsigned char value;
  } const bad[] = {{"vendor ID", 2, 'X'}, {"version", 0, 3}, {"strength", 4, 4}, {"strength", 4, 0}};
  for (const Bad& b : bad) {
    std::string d = block.substr(4);
    d[b.offset] = static_cast<char>(b.value);
    EXPECT_FALSE(decodeAesBlock(reinterpret_cast<const unsigned char*>(d.data()), d.size(), &a)) << b.what;
  }
  // The data one byte short is refused too.
  EXPECT_FALSE(decodeAesBlock(data, block.size() - 5, &a)) << "short block";
}

}  // namespace
