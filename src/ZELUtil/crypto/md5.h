// MD5 (RFC 1321) for the short inputs of the page format: the per-page key
// and vector (one 64-byte block each) and key derivation (at most two
// blocks). Plain functions over local state, so a page costs no library
// dispatch, allocation or lock.
#ifndef ZELUTIL_CRYPTO_MD5_H
#define ZELUTIL_CRYPTO_MD5_H

#include <cstddef>
#include <cstdint>

#include "crypto/path.h"

namespace zel {
namespace crypto {

// out = MD5 of the length bytes at data.
void md5(const void* data, std::size_t length, unsigned char out[16]);

// The digests of two one-block messages at once (a page's key and vector),
// their steps interleaved. words[l] is message l's padded block as 16
// little-endian words (the 0x80 marker and the bit length in place);
// digest[l] comes back as its digest's four words.
void md5PairBlocks(const std::uint32_t words[2][16], std::uint32_t digest[2][4]);

// The digests of sixteen one-block messages at once (the keys and vectors of
// eight pages), on the processor's 256-bit vector unit when it has one.
// words[w][l] is word w of lane l's padded block (the 0x80 marker and the
// bit length already in place); digest[j][l] comes back as word j of lane
// l's digest, whose bytes are the word's in little-endian order.
void md5SixteenBlocks(const std::uint32_t words[16][16], std::uint32_t digest[4][16]);

// The paths of md5SixteenBlocks: "avx2", then "pairs" (scalar pairs).
using Md5SixteenFn = void(const std::uint32_t (*words)[16], std::uint32_t (*digest)[16]);
PathList<Md5SixteenFn> md5SixteenPaths();

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_MD5_H
