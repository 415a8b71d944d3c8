// SHA-1 as the AES items use it: PBKDF2-HMAC-SHA1 on every path against RFC
// 6070's vectors and OpenSSL's PKCS5_PBKDF2_HMAC (passwords around the HMAC
// block size, the salts and output lengths items use, more than four output
// blocks), and HMAC-SHA1 against RFC 2202's, fed whole and in pieces.
#include <openssl/evp.h>

#include "crypto/sha1.h"
#include "crypto_support.h"

using namespace cryptotest;
namespace zc = zel::crypto;

namespace {

Bytes ours(const zc::Path<zc::Pbkdf2Fn>& p, const Bytes& password, const Bytes& salt, unsigned iterations,
           std::size_t length) {
  Bytes out(length);
  EXPECT_TRUE(p.run(password.data(), password.size(), salt.data(), salt.size(), iterations, out.data(), length));
  return out;
}

Bytes reference(const Bytes& password, const Bytes& salt, unsigned iterations, std::size_t length) {
  Bytes out(length);
  EXPECT_EQ(1, PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), int(password.size()), salt.data(),
                                 int(salt.size()), int(iterations), EVP_sha1(), int(length), out.data()));
  return out;
}

TEST(Pbkdf2Sha1, Rfc6070Vectors) {
  const struct {
    std::string password, salt;
    unsigned iterations;
    std::size_t length;
    const char* expected;
  } vectors[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  forEachPath("pbkdf2-sha1", zc::pbkdf2HmacSha1Paths(), [&](const zc::Path<zc::Pbkdf2Fn>& p) {
    for (const auto& v : vectors) {
      EXPECT_EQ(hex(ours(p, text(v.password), text(v.salt), v.iterations, v.length)), v.expected)
          << v.iterations << " iterations, " << v.length << " bytes";
    }
  });
}

TEST(Pbkdf2Sha1, MatchesOpenSslAcrossKeyAndSaltLengths) {
  std::mt19937 rng(8018);
  forEachPath("pbkdf2-sha1", zc::pbkdf2HmacSha1Paths(), [&](const zc::Path<zc::Pbkdf2Fn>& p) {
    // 64 and 65 straddle the HMAC block; 60 bytes of salt push U_1's message
    // into a second padded block; chains run in pairs, so 50 bytes (three
    // blocks) end with a chain alone, and 101 bytes need six blocks.
    for (std::size_t passwordLength : {0, 1, 64, 65, 200}) {
      for (std::size_t saltLength : {8, 12, 16, 60}) {
        for (std::size_t length : {34, 50, 66, 101}) {
          const Bytes password = randomBytes(rng, passwordLength), salt = randomBytes(rng, saltLength);
          const unsigned iterations = length == 34 ? 1000 : 1 + rng() % 3;
          EXPECT_EQ(hex(ours(p, password, salt, iterations, length)),
                    hex(reference(password, salt, iterations, length)))
              << "password " << passwordLength << ", salt " << saltLength << ", output " << length << ", "
              << iterations << " iterations";
        }
      }
    }
  });
}

TEST(HmacSha1, Rfc2202Vectors) {
  const Bytes aa80(80, 0xaa);
  const struct {
    Bytes key, data;
    const char* code;
  } vectors[] = {
      {Bytes(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {text("Jefe"), text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {aa80, text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {aa80, text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  zc::HmacSha1 mac;  // one object, message after message
  for (const auto& v : vectors) {
    unsigned char code[zc::kSha1Size];
    ASSERT_TRUE(mac.init(v.key.data(), v.key.size()));
    for (std::size_t at = 0; at < v.data.size(); at += 7) {
      ASSERT_TRUE(mac.update(v.data.data() + at, std::min<std::size_t>(7, v.data.size() - at)));
    }
    ASSERT_TRUE(mac.final(code));
    EXPECT_EQ(hex(code, sizeof code), v.code);
  }
  unsigned char code[zc::kSha1Size];
  EXPECT_FALSE(mac.final(code)) << "final ends the message";
  EXPECT_FALSE(mac.update(code, 1));
}

}  // namespace
