// The secure generator through OpenSSL's RAND_bytes, taken in pieces an int
// can count.
#include <openssl/rand.h>

#include "crypto/random.h"

namespace zel {
namespace crypto {

bool secureRandom(void* out, std::size_t n) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const std::size_t piece = n < (1u << 30) ? n : (1u << 30);
    if (RAND_bytes(p, static_cast<int>(piece)) != 1) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

}  // namespace crypto
}  // namespace zel
