// MD5 (RFC 1321) for the short inputs of the page format: the per-page key
// and vector (one 64-byte block each) and key derivation (at most two
// blocks). A plain function over a local state, so a page costs no library
// dispatch, allocation or lock.
#ifndef ZELUTIL_DBACCESS_MD5_H
#define ZELUTIL_DBACCESS_MD5_H

#include <cstddef>

namespace zel {
namespace dbaccess {

// out = MD5 of the length bytes at data.
void md5(const void* data, size_t length, unsigned char out[16]);

// Two digests of short messages at once (the page key and the page vector),
// their steps interleaved. REQUIRES: lengthA, lengthB < 56 (one block each).
void md5Pair(const void* a, size_t lengthA, unsigned char outA[16], const void* b, size_t lengthB,
             unsigned char outB[16]);

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_MD5_H
