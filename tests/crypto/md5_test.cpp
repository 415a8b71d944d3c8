// MD5: RFC 1321's test suite, every length across the block boundaries
// against OpenSSL, and each sixteen-lane path against the one-message digest.
#include <openssl/evp.h>

#include <cstring>

#include "common/coding.h"
#include "crypto/md5.h"
#include "crypto_support.h"

using namespace cryptotest;
namespace zc = zel::crypto;

namespace {

// zc::md5's digest as lowercase hex, for comparison with the expected digests and OpenSSL's.
std::string ours(const Bytes& m) {
  unsigned char out[16];
  zc::md5(m.data(), m.size(), out);
  return hex(out, 16);
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    std::string message, digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) EXPECT_EQ(ours(text(v.message)), v.digest) << '"' << v.message << '"';
}

TEST(Md5, EveryLengthMatchesOpenSsl) {
  std::mt19937 rng(1321);
  // Lengths 0-200 include 55 and 56, where padding first needs a second block, as well as each of
  // the 64-byte block edges up to 192.
  for (std::size_t n = 0; n <= 200; ++n) {
    const Bytes m = randomBytes(rng, n);
    unsigned char ref[16];
    unsigned int length = 0;
    ASSERT_EQ(1, EVP_Digest(m.data(), m.size(), ref, &length, EVP_md5(), nullptr));
    EXPECT_EQ(ours(m), hex(ref, 16)) << n << " bytes";
  }
}

// One-block messages as the lanes take them: padded, as little-endian words.
void padded(const Bytes& m, std::uint32_t words[16]) {
  // Only messages under 56 bytes fit this layout. For example, 10 bytes gives 0x80 at byte 10 and
  // the bit length 80 in the 8 bytes at 56.
  unsigned char block[64] = {};
  std::memcpy(block, m.data(), m.size());
  block[m.size()] = 0x80;
  zel::coding::set64(block + 56, std::uint64_t(m.size()) * 8);
  for (int w = 0; w < 16; ++w) words[w] = zel::coding::get32(block + 4 * w);
}

std::string digestHex(const std::uint32_t d[4]) {
  unsigned char out[16];
  for (int j = 0; j < 4; ++j) zel::coding::set32(out + 4 * j, d[j]);
  return hex(out, 16);
}

TEST(Md5, LanesMatchTheOneMessageDigest) {
  std::mt19937 rng(16);
  std::vector<Bytes> messages;
  // The lengths (l * 3 + 7) % 56 run 7, 10, ..., 52, all under 56, so each message pads into one
  // block.
  for (int l = 0; l < 16; ++l) messages.push_back(randomBytes(rng, std::size_t(l * 3 + 7) % 56));
  std::uint32_t words[16][16];
  for (int l = 0; l < 16; ++l) {
    std::uint32_t w[16];
    padded(messages[l], w);
    // Word-major layout: row i holds word i of all sixteen lanes.
    for (int i = 0; i < 16; ++i) words[i][l] = w[i];
  }
  forEachPath("md5x16", zc::md5SixteenPaths(), [&](const zc::Path<zc::Md5SixteenFn>& p) {
    std::uint32_t digest[4][16];
    // The digest comes back in the same transposed form: digest[j][l] is word j of lane l.
    p.run(words, digest);
    for (int l = 0; l < 16; ++l) {
      const std::uint32_t d[4] = {digest[0][l], digest[1][l], digest[2][l], digest[3][l]};
      EXPECT_EQ(digestHex(d), ours(messages[l])) << "lane " << l;
    }
  });
  // The pair, which every single page transfer takes.
  std::uint32_t pair[2][16], pairDigest[2][4];
  padded(messages[0], pair[0]);
  padded(messages[1], pair[1]);
  // The pair takes its blocks message by message, [2][16], not transposed as the lanes are.
  zc::md5PairBlocks(pair, pairDigest);
  EXPECT_EQ(digestHex(pairDigest[0]), ours(messages[0]));
  EXPECT_EQ(digestHex(pairDigest[1]), ours(messages[1]));
}

}  // namespace
