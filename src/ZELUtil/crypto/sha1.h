// SHA-1 as ZIP's AES items use it: HMAC-SHA1 over an item's data, and
// PBKDF2-HMAC-SHA1 (RFC 8018) for the item's keys. Every AES item has a salt
// of its own, so an archive of many small items spends most of its time in
// PBKDF2: 1,000 iterations of two SHA-1 compressions for each 20 bytes of
// output, 4 output blocks for a 256-bit item.
//
// PBKDF2 has two paths: the SHA instructions ("sha"), where the HMAC pad
// states are compressed once, every iteration is exactly one inner and one
// outer compression of a fixed-layout block held in registers, and the
// output blocks' chains run side by side; and the portable library's PBKDF2.
// HMAC runs on the portable library, which takes the SHA instructions itself.
#ifndef ZELUTIL_CRYPTO_SHA1_H
#define ZELUTIL_CRYPTO_SHA1_H

#include <cstddef>

#include "crypto/path.h"

namespace zel {
namespace crypto {

constexpr std::size_t kSha1Size = 20;

// Writes outLength bytes of PBKDF2-HMAC-SHA1(password, salt, iterations) to
// out, on the best path. REQUIRES: iterations >= 1. False when the portable
// library's call fails.
bool pbkdf2HmacSha1(const void* password, std::size_t passwordLength, const unsigned char* salt,
                    std::size_t saltLength, unsigned int iterations, unsigned char* out, std::size_t outLength);

using Pbkdf2Fn = bool(const void* password, std::size_t passwordLength, const unsigned char* salt,
                      std::size_t saltLength, unsigned int iterations, unsigned char* out, std::size_t outLength);
// "sha", then the portable path.
PathList<Pbkdf2Fn> pbkdf2HmacSha1Paths();

// HMAC-SHA1 over a stream: init, update as often as needed, then final.
// One object serves message after message; init starts the next.
class HmacSha1 {
 public:
  HmacSha1();
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;

  // False when the portable library fails; update and final then fail too.
  bool init(const unsigned char* key, std::size_t keyLength);
  bool update(const unsigned char* data, std::size_t n);
  // The code over everything fed since init. Ends the message.
  bool final(unsigned char code[kSha1Size]);

  struct State;  // the portable library's context

 private:
  State* state_ = nullptr;
  bool ready_ = false;
};

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_SHA1_H
