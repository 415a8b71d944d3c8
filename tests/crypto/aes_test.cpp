// AES on every path: FIPS-197's block examples, SP 800-38A's CBC and CTR
// examples, and random comparisons with OpenSSL over the lengths the page
// codec passes (a header prefix, the eight- and sixteen-block strides and
// their tails) and the seeks and uneven pieces of counter-mode streams.
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "crypto/aes.h"
#include "crypto/aes_engine.h"
#include "crypto_support.h"

using namespace cryptotest;
namespace zc = zel::crypto;

namespace {

// Four 16-byte blocks of plaintext, shared by the CBC and CTR example tests.
const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kSp800Key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kSp800Key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// OpenSSL's answer for a cipher over whole blocks, no padding.
Bytes reference(const EVP_CIPHER* cipher, const Bytes& key, const unsigned char* iv, const Bytes& in, bool enc) {
  // out has one spare block for EVP_CipherFinal_ex; with padding off and whole-block input, n + m
  // equals in.size() and the resize trims the spare block.
  Bytes out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  // iv may be null here, as it is for the ECB keystream below.
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, enc ? 1 : 0));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + m));
  return out;
}

TEST(Aes, Fips197BlockExamples) {
  const struct {
    int keyLength;
    const char* cipher;
  } examples[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                  {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                  {32, "8ea2b7ca516745bfeafc49904b496089"}};
  const Bytes plain = unhex("00112233445566778899aabbccddeeff");
  // One engine per path is keyed three times in a row, so each setKey has to replace the earlier
  // key schedule; the keys are the bytes 00, 01, 02, ... of each length.
  forEachPath("aes-block", zc::aesBlockPaths(), [&](const zc::Path<zc::AesBlockFn>& p) {
    std::unique_ptr<zc::AesBlockEngine> engine(p.run());
    ASSERT_TRUE(engine);
    for (const auto& e : examples) {
      Bytes key(size_t(e.keyLength));
      for (int i = 0; i < e.keyLength; ++i) key[size_t(i)] = static_cast<unsigned char>(i);
      Bytes out(16);
      ASSERT_TRUE(engine->setKey(key.data(), key.size()));
      ASSERT_TRUE(engine->encryptBlocks(plain.data(), out.data(), 1));
      EXPECT_EQ(hex(out), e.cipher) << e.keyLength * 8 << "-bit key";
    }
  });
}

TEST(Aes, Sp80038aCbcExample) {
  const Bytes key = unhex(kSp800Key128), iv = unhex("000102030405060708090a0b0c0d0e0f"), plain = unhex(kSp800Plain);
  const std::string cipher =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
  forEachPath("aes-128-cbc", zc::aesCbcPaths(), [&](const zc::Path<zc::AesCbcFn>& p) {
    zc::Aes128Cbc aes(p);
    Bytes data = plain;
    // Encryption runs in place and decryption then runs in place over the result with the same iv,
    // which must give back the plaintext.
    ASSERT_TRUE(aes.encrypt(key.data(), iv.data(), data.data(), data.size()));
    EXPECT_EQ(hex(data), cipher);
    ASSERT_TRUE(aes.decrypt(key.data(), iv.data(), data.data(), data.size()));
    EXPECT_EQ(data, plain);
  });
}

TEST(Aes, CbcMatchesOpenSslAtEveryStride) {
  std::mt19937 rng(38);
  forEachPath("aes-128-cbc", zc::aesCbcPaths(), [&](const zc::Path<zc::AesCbcFn>& p) {
    zc::Aes128Cbc aes(p);
    // 32: a header prefix; 128 and 256: one eight- and sixteen-block group;
    // the others leave tails behind each stride; 65536: the largest page.
    for (std::size_t n : {16, 32, 48, 112, 128, 144, 240, 256, 272, 400, 1024, 4096, 4112, 65536}) {
      const Bytes key = randomBytes(rng, 16), iv = randomBytes(rng, 16), plain = randomBytes(rng, n);
      Bytes data = plain;
      ASSERT_TRUE(aes.encrypt(key.data(), iv.data(), data.data(), n));
      EXPECT_EQ(data, reference(EVP_aes_128_cbc(), key, iv.data(), plain, true)) << "encrypt " << n;
      const Bytes cipher = data;
      ASSERT_TRUE(aes.decrypt(key.data(), iv.data(), data.data(), n));
      EXPECT_EQ(data, plain) << "decrypt " << n;
      // Decryption is checked both against the original plaintext and against OpenSSL's decryption
      // of the same ciphertext.
      EXPECT_EQ(data, reference(EVP_aes_128_cbc(), key, iv.data(), cipher, false)) << "decrypt " << n;
    }
    // A length that is not whole blocks is refused, not run past the end.
    unsigned char key[16] = {}, iv[16] = {}, odd[20] = {};
    // 20 bytes is not a multiple of 16.
    EXPECT_FALSE(aes.encrypt(key, iv, odd, sizeof odd));
  });
}

TEST(Aes, Sp80038aCtrExamples) {
  const Bytes plain = unhex(kSp800Plain);
  const struct {
    const char* key;
    const char* cipher;
  } examples[] = {{kSp800Key128,
                   "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                   "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
                  {kSp800Key256,
                   "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                   "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"}};
  forEachPath("aes-ctr", zc::aesBlockPaths(), [&](const zc::Path<zc::AesBlockFn>& p) {
    for (const auto& e : examples) {
      zc::AesCtr ctr(p);
      const Bytes key = unhex(e.key);
      // The example's counter block is f0f1...feff, which seek takes as a high and a low 64-bit
      // half laid out big-endian.
      ASSERT_TRUE(ctr.setKey(key.data(), key.size(), zc::AesCtr::Order::kBigEndian));
      ctr.seek(0xf0f1f2f3f4f5f6f7ULL, 0xf8f9fafbfcfdfeffULL);
      Bytes data = plain;
      ASSERT_TRUE(ctr.crypt(data.data(), data.size()));
      EXPECT_EQ(hex(data), e.cipher) << key.size() * 8 << "-bit key";
    }
  });
}

// The keystream of counter blocks (high, low), (high, low + 1), ... laid out
// in the given order, made by OpenSSL's ECB.
Bytes referenceStream(const Bytes& key, zc::AesCtr::Order order, std::uint64_t high, std::uint64_t low,
                      std::size_t blocks) {
  // Big-endian puts high in bytes 0-7 and low in bytes 8-15, most significant byte first;
  // little-endian puts low in bytes 0-7 and high in bytes 8-15, least significant byte first. For
  // example, with high = 7 big-endian, byte 7 is 07 and bytes 0-6 are zero.
  Bytes counters(16 * blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    unsigned char* c = &counters[16 * b];
    for (int i = 0; i < 8; ++i) {
      if (order == zc::AesCtr::Order::kBigEndian) {
        c[7 - i] = static_cast<unsigned char>(high >> (8 * i));
        c[15 - i] = static_cast<unsigned char>(low >> (8 * i));
      } else {
        c[i] = static_cast<unsigned char>(low >> (8 * i));
        c[8 + i] = static_cast<unsigned char>(high >> (8 * i));
      }
    }
    // When low wraps to 0 the carry goes into high, as it is expected to in the cipher's counter.
    if (++low == 0) ++high;
  }
  // Encrypting the counter blocks under ECB gives the keystream directly; since the data below
  // starts as zeros, crypt's output must equal it.
  const EVP_CIPHER* ecb =
      key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  return reference(ecb, key, nullptr, counters, true);
}

TEST(Aes, CtrMatchesOpenSslAcrossSeeksAndPieces) {
  std::mt19937 rng(80038);
  forEachPath("aes-ctr", zc::aesBlockPaths(), [&](const zc::Path<zc::AesBlockFn>& p) {
    for (std::size_t keyLength : {16, 24, 32}) {
      for (auto order : {zc::AesCtr::Order::kBigEndian, zc::AesCtr::Order::kLittleEndian}) {
        const Bytes key = randomBytes(rng, keyLength);
        zc::AesCtr ctr(p);
        ASSERT_TRUE(ctr.setKey(key.data(), key.size(), order));
        // The low half about to carry into the high one.
        const std::uint64_t high = 7, low = ~std::uint64_t(0) - 3;
        const Bytes stream = referenceStream(key, order, high, low, 600);
        // From a block boundary, in pieces that cross the keystream's runs.
        Bytes data(stream.size(), 0);
        ctr.seek(high, low);
        // The piece lengths run 1, 4, 13, 40, 121, 364, 1093, 3280, 1643, 831, ...; they rarely
        // match block or run boundaries, and min clips the last piece to the 9600 bytes of the
        // stream.
        for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 4099 + 1) {
          ASSERT_TRUE(ctr.crypt(&data[at], std::min(step, data.size() - at)));
        }
        EXPECT_EQ(data, stream) << keyLength << "-byte key, pieces";
        // From inside a block, after a seek.
        for (unsigned offset : {0u, 1u, 15u}) {
          Bytes part(100, 0);
          // Seeking to block low + 2 at byte offset puts the start at stream byte 32 + offset. The
          // seek also moves back after the run above, and 100 bytes from there cross the carry at
          // byte 64.
          ctr.seek(high, low + 2, offset);
          ASSERT_TRUE(ctr.crypt(part.data(), part.size()));
          EXPECT_TRUE(std::equal(part.begin(), part.end(), stream.begin() + 32 + offset))
              << keyLength << "-byte key, offset " << offset;
        }
      }
    }
    // Without a key crypt must fail, and a 4-byte key is refused.
    zc::AesCtr unkeyed(p);
    unsigned char b[4] = {};
    EXPECT_FALSE(unkeyed.crypt(b, sizeof b));
    EXPECT_FALSE(unkeyed.setKey(b, 4, zc::AesCtr::Order::kBigEndian));
  });
}

}  // namespace
