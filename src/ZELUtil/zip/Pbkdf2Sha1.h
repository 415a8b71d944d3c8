// PBKDF2 with HMAC-SHA1 (RFC 8018), the key derivation of AES items. Every
// AES item has a salt of its own, so an archive of many small items spends
// most of its time here: 1,000 iterations of two SHA-1 compressions for each
// 20 bytes of output, 4 output blocks for a 256-bit item.
//
// On x86-64 processors with the SHA instructions the derivation runs inline:
// the HMAC pad states are compressed once, every iteration is then exactly
// one inner and one outer compression of a fixed-layout block held in
// registers, and the output blocks' chains (independent of each other) run
// side by side so that one chain's rounds fill the latency of the others'.
// Elsewhere OpenSSL's PBKDF2 does the work.
#ifndef ZELUTIL_ZIP_PBKDF2SHA1_H
#define ZELUTIL_ZIP_PBKDF2SHA1_H

#include <cstddef>

namespace zel {
namespace zip {

// Writes outLength bytes of PBKDF2-HMAC-SHA1(password, salt, iterations) to
// out. REQUIRES: iterations >= 1. False only when the portable path's OpenSSL
// call fails.
bool pbkdf2HmacSha1(const void* password, std::size_t passwordLength, const unsigned char* salt,
                    std::size_t saltLength, unsigned int iterations, unsigned char* out, std::size_t outLength);

// Whether the inline SHA instructions serve this process.
bool pbkdf2HmacSha1Hardware();
// Makes later derivations take the portable path (for tests and benchmarks of
// both paths).
void pbkdf2HmacSha1ForcePortable(bool on);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_PBKDF2SHA1_H
