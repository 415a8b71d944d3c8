// CBC decryption on the 256-bit AES instructions (the "vaes" path of
// aes.h): two blocks per register, sixteen in flight. Compiled for VAES and
// AVX2 alone; aes_aesni.cpp calls it only where the feature word has both.
#include "crypto/cpu.h"

#ifdef ZEL_CRYPTO_X86

#include <immintrin.h>

#include <cstddef>

namespace zel {
namespace crypto {

#define ZEL_WIDE_TARGET __attribute__((target("vaes,avx2,aes")))

// CBC decryption of groups 256-byte groups at data under the decryption
// schedule rk; chain is the ciphertext block before the first, and comes
// back as the last one.
ZEL_WIDE_TARGET void aesCbcDecryptVaes(const __m128i* rk, __m128i* chain, unsigned char* data, std::size_t groups) {
  __m256i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm256_broadcastsi128_si256(rk[r]);
  __m128i last = *chain;
  for (std::size_t g = 0; g < groups; ++g, data += 256) {
    __m256i* p = reinterpret_cast<__m256i*>(data);
    __m256i x[8], prev[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm256_loadu_si256(p + i);
    // Each block's predecessor: the chain, then the group's own blocks,
    // loaded before anything in the group is overwritten.
    prev[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(last), _mm256_castsi256_si128(x[0]), 1);
    for (int i = 1; i < 8; ++i) prev[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i - 16));
    last = _mm256_extracti128_si256(x[7], 1);
    for (int i = 0; i < 8; ++i) x[i] = _mm256_xor_si256(x[i], k[0]);
    for (int r = 1; r < 10; ++r) {
      for (int i = 0; i < 8; ++i) x[i] = _mm256_aesdec_epi128(x[i], k[r]);
    }
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256(p + i, _mm256_xor_si256(_mm256_aesdeclast_epi128(x[i], k[10]), prev[i]));
  }
  *chain = last;
  for (auto& r : k) r = _mm256_setzero_si256();
}

}  // namespace crypto
}  // namespace zel

#endif  // ZEL_CRYPTO_X86
