// MD5 on sixteen lanes with AVX2 (see md5.h): the steps of md5_steps.h on
// 256-bit registers, compiled for AVX2 alone and run only where the feature
// word has it.
#include "crypto/cpu.h"

#ifdef ZEL_CRYPTO_X86

#include <immintrin.h>

#include <cstdint>

#include "crypto/md5_steps.h"

namespace zel {
namespace crypto {

#define ZEL_AVX2 __attribute__((target("avx2")))

// The same steps on sixteen lanes, one message per lane: two 256-bit
// registers of eight lanes each per state word, two independent chains the
// processor overlaps as it does a scalar pair's. AVX2 has no rotate, so a
// rotation is two shifts and an OR.
#define V_F(x, y, z) _mm256_xor_si256((z), _mm256_and_si256((x), _mm256_xor_si256((y), (z))))
#define V_G(x, y, z) _mm256_xor_si256((y), _mm256_and_si256((z), _mm256_xor_si256((x), (y))))
#define V_H(x, y, z) _mm256_xor_si256(_mm256_xor_si256((x), (y)), (z))
#define V_I(x, y, z) _mm256_xor_si256((y), _mm256_or_si256((x), _mm256_xor_si256((z), ones)))
#define V_LANE_STEP(f, a, b, c, d, i, t, s, L)                                                         \
  a##L = _mm256_add_epi32(a##L, _mm256_add_epi32(f(b##L, c##L, d##L), _mm256_add_epi32(m##L[i], _mm256_set1_epi32(int(t))))); \
  a##L = _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(a##L, s), _mm256_srli_epi32(a##L, 32 - s)), b##L);
#define V_PAIR_STEP(f, a, b, c, d, i, t, s) \
  V_LANE_STEP(f, a, b, c, d, i, t, s, 0)    \
  V_LANE_STEP(f, a, b, c, d, i, t, s, 1)

// Sixteen one-block digests; words[w] holds message word w of every lane,
// and the state words come back the same way.
ZEL_AVX2 void md5SixteenAvx2(const std::uint32_t words[16][16], std::uint32_t state[4][16]) {
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i m0[16], m1[16];
  for (int i = 0; i < 16; ++i) {
    m0[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words[i]));
    m1[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words[i] + 8));
  }
  const __m256i init[4] = {_mm256_set1_epi32(int(kMd5Init[0])), _mm256_set1_epi32(int(kMd5Init[1])),
                           _mm256_set1_epi32(int(kMd5Init[2])), _mm256_set1_epi32(int(kMd5Init[3]))};
  __m256i a0 = init[0], b0 = init[1], c0 = init[2], d0 = init[3];
  __m256i a1 = init[0], b1 = init[1], c1 = init[2], d1 = init[3];
  MD5_STEPS(V_PAIR_STEP, V_F, V_G, V_H, V_I)
  const __m256i out[2][4] = {{a0, b0, c0, d0}, {a1, b1, c1, d1}};
  for (int j = 0; j < 4; ++j) {
    for (int h = 0; h < 2; ++h) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[j] + 8 * h), _mm256_add_epi32(out[h][j], init[j]));
    }
  }
  for (int i = 0; i < 16; ++i) m0[i] = m1[i] = _mm256_setzero_si256();
}

#undef V_F
#undef V_G
#undef V_H
#undef V_I
#undef V_LANE_STEP
#undef V_PAIR_STEP

}  // namespace crypto
}  // namespace zel

#endif  // ZEL_CRYPTO_X86
