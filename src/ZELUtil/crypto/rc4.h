// RC4, which only the page format's key derivation still needs.
#ifndef ZELUTIL_CRYPTO_RC4_H
#define ZELUTIL_CRYPTO_RC4_H

#include <cstddef>

namespace zel {
namespace crypto {

// One RC4 pass from a fresh key schedule (keyLength >= 1 bytes of key),
// XOR-ing its keystream over the length bytes at data.
void rc4(const unsigned char* key, std::size_t keyLength, unsigned char* data, std::size_t length);

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_RC4_H
