// Windows side of os/entropy.h: the system's preferred generator.
#include "os/entropy.h"

#include "os/winpath.h"

#include <bcrypt.h>

namespace zel {
namespace os {

bool systemEntropy(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace os
}  // namespace zel
