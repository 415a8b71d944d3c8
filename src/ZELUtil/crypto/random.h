// Unpredictable bytes from the system's secure generator, for salts, keys
// and the traditional ZIP encryption header.
#ifndef ZELUTIL_CRYPTO_RANDOM_H
#define ZELUTIL_CRYPTO_RANDOM_H

#include <cstddef>

namespace zel {
namespace crypto {

// Fills n bytes at out; false (out's contents then unspecified) when the
// generator failed. Safe from any thread.
bool secureRandom(void* out, std::size_t n);

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_RANDOM_H
