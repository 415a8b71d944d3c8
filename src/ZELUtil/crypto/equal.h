// Comparing a computed authentication code with a stored one in time that
// does not depend on where they first differ.
#ifndef ZELUTIL_CRYPTO_EQUAL_H
#define ZELUTIL_CRYPTO_EQUAL_H

#include <cstddef>

namespace zel {
namespace crypto {

// Whether the n bytes at a and b are equal, reading every byte of both.
inline bool equalInConstantTime(const void* a, const void* b, std::size_t n) {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
  return diff == 0;
}

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_EQUAL_H
