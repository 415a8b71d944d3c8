// The AES items' key derivation, both its paths (the SHA instructions where
// the processor has them, OpenSSL's PBKDF2 elsewhere), against RFC 6070's
// vectors and against OpenSSL's PKCS5_PBKDF2_HMAC over passwords around the
// HMAC block size (longer keys are hashed first), the salts and output
// lengths AES items use, and output of more than four blocks.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "zip/Pbkdf2Sha1.h"

using namespace zel::zip;

namespace {

std::string hex(const std::vector<unsigned char>& v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : v) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

std::string bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 3)) & 0xFF);
  return s;
}

std::vector<unsigned char> ours(const std::string& password, const std::string& salt, unsigned iterations,
                                std::size_t length) {
  std::vector<unsigned char> out(length);
  EXPECT_TRUE(pbkdf2HmacSha1(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                             salt.size(), iterations, out.data(), out.size()));
  return out;
}

std::vector<unsigned char> reference(const std::string& password, const std::string& salt, unsigned iterations,
                                     std::size_t length) {
  std::vector<unsigned char> out(length);
  EXPECT_EQ(1, PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                 reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                 static_cast<int>(iterations), EVP_sha1(), static_cast<int>(length), out.data()));
  return out;
}

// Runs body once on each path this processor offers.
template <class Body>
void onEachPath(Body body) {
  for (bool portable : {false, true}) {
    if (!portable && !pbkdf2HmacSha1Hardware()) continue;
    pbkdf2HmacSha1ForcePortable(portable);
    SCOPED_TRACE(portable ? "portable path" : "SHA instruction path");
    body();
    pbkdf2HmacSha1ForcePortable(false);
  }
}

TEST(Pbkdf2Sha1, Rfc6070Vectors) {
  struct Vector {
    std::string password, salt;
    unsigned iterations;
    std::size_t length;
    const char* expected;
  } const vectors[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  onEachPath([&] {
    for (const Vector& v : vectors) {
      EXPECT_EQ(hex(ours(v.password, v.salt, v.iterations, v.length)), v.expected)
          << v.iterations << " iterations, " << v.length << " bytes";
    }
  });
}

TEST(Pbkdf2Sha1, MatchesOpenSslAcrossKeyAndSaltLengths) {
  onEachPath([&] {
    // 64 and 65 straddle the HMAC block; 60 bytes of salt push U_1's message
    // into a second padded block; chains run in pairs, so 50 bytes (three
    // blocks) end with a chain alone, and 101 bytes need six blocks.
    for (std::size_t passwordLength : {0, 1, 64, 65, 200}) {
      for (std::size_t saltLength : {8, 12, 16, 60}) {
        for (std::size_t length : {34, 50, 66, 101}) {
          const std::string password = bytes(passwordLength, 1), salt = bytes(saltLength, 2);
          EXPECT_EQ(hex(ours(password, salt, 1000, length)), hex(reference(password, salt, 1000, length)))
              << "password " << passwordLength << ", salt " << saltLength << ", output " << length;
        }
      }
    }
  });
}

TEST(Pbkdf2Sha1, FewIterationsMatchOpenSsl) {
  onEachPath([&] {
    for (unsigned iterations : {1u, 2u, 3u}) {
      EXPECT_EQ(hex(ours("pw", "12345678", iterations, 66)), hex(reference("pw", "12345678", iterations, 66)))
          << iterations << " iterations";
    }
  });
}

}  // namespace
