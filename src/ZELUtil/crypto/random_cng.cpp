// The secure generator through Windows CNG's BCryptGenRandom (the system's
// preferred generator), taken in pieces a ULONG can count.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include "crypto/random.h"

namespace zel {
namespace crypto {

bool secureRandom(void* out, std::size_t n) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const std::size_t piece = n < (1u << 30) ? n : (1u << 30);
    if (BCryptGenRandom(nullptr, p, static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

}  // namespace crypto
}  // namespace zel
