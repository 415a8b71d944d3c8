// Clearing key material in a way the compiler may not drop as a dead store.
#ifndef ZELUTIL_CRYPTO_WIPE_H
#define ZELUTIL_CRYPTO_WIPE_H

#include <cstddef>
#include <cstring>

namespace zel {
namespace crypto {

// Zeroes n bytes at p. The empty assembly statement tells the compiler the
// bytes may be read afterwards, so the stores stay; being inline, it costs no
// more than the memset on the hot page paths.
inline void wipe(void* p, std::size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_WIPE_H
