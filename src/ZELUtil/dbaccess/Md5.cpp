// MD5 as RFC 1321 gives it, written out step by step so the compiler keeps
// the whole state in registers (see Md5.h).
#include "dbaccess/Md5.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "dbaccess/SecureWipe.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEL_MD5_AVX2 1
#include <immintrin.h>
#endif

namespace zel {
namespace dbaccess {

namespace {

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
inline uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The 64 steps of the compression function, each as S(round function, the
// four state words in this step's order, message word, constant, rotation).
#define MD5_STEPS(S, F, G, H, I)  \
  S(F, a, b, c, d, 0, 0xd76aa478, 7) \
  S(F, d, a, b, c, 1, 0xe8c7b756, 12) \
  S(F, c, d, a, b, 2, 0x242070db, 17) \
  S(F, b, c, d, a, 3, 0xc1bdceee, 22) \
  S(F, a, b, c, d, 4, 0xf57c0faf, 7) \
  S(F, d, a, b, c, 5, 0x4787c62a, 12) \
  S(F, c, d, a, b, 6, 0xa8304613, 17) \
  S(F, b, c, d, a, 7, 0xfd469501, 22) \
  S(F, a, b, c, d, 8, 0x698098d8, 7) \
  S(F, d, a, b, c, 9, 0x8b44f7af, 12) \
  S(F, c, d, a, b, 10, 0xffff5bb1, 17) \
  S(F, b, c, d, a, 11, 0x895cd7be, 22) \
  S(F, a, b, c, d, 12, 0x6b901122, 7) \
  S(F, d, a, b, c, 13, 0xfd987193, 12) \
  S(F, c, d, a, b, 14, 0xa679438e, 17) \
  S(F, b, c, d, a, 15, 0x49b40821, 22) \
  S(G, a, b, c, d, 1, 0xf61e2562, 5) \
  S(G, d, a, b, c, 6, 0xc040b340, 9) \
  S(G, c, d, a, b, 11, 0x265e5a51, 14) \
  S(G, b, c, d, a, 0, 0xe9b6c7aa, 20) \
  S(G, a, b, c, d, 5, 0xd62f105d, 5) \
  S(G, d, a, b, c, 10, 0x02441453, 9) \
  S(G, c, d, a, b, 15, 0xd8a1e681, 14) \
  S(G, b, c, d, a, 4, 0xe7d3fbc8, 20) \
  S(G, a, b, c, d, 9, 0x21e1cde6, 5) \
  S(G, d, a, b, c, 14, 0xc33707d6, 9) \
  S(G, c, d, a, b, 3, 0xf4d50d87, 14) \
  S(G, b, c, d, a, 8, 0x455a14ed, 20) \
  S(G, a, b, c, d, 13, 0xa9e3e905, 5) \
  S(G, d, a, b, c, 2, 0xfcefa3f8, 9) \
  S(G, c, d, a, b, 7, 0x676f02d9, 14) \
  S(G, b, c, d, a, 12, 0x8d2a4c8a, 20) \
  S(H, a, b, c, d, 5, 0xfffa3942, 4) \
  S(H, d, a, b, c, 8, 0x8771f681, 11) \
  S(H, c, d, a, b, 11, 0x6d9d6122, 16) \
  S(H, b, c, d, a, 14, 0xfde5380c, 23) \
  S(H, a, b, c, d, 1, 0xa4beea44, 4) \
  S(H, d, a, b, c, 4, 0x4bdecfa9, 11) \
  S(H, c, d, a, b, 7, 0xf6bb4b60, 16) \
  S(H, b, c, d, a, 10, 0xbebfbc70, 23) \
  S(H, a, b, c, d, 13, 0x289b7ec6, 4) \
  S(H, d, a, b, c, 0, 0xeaa127fa, 11) \
  S(H, c, d, a, b, 3, 0xd4ef3085, 16) \
  S(H, b, c, d, a, 6, 0x04881d05, 23) \
  S(H, a, b, c, d, 9, 0xd9d4d039, 4) \
  S(H, d, a, b, c, 12, 0xe6db99e5, 11) \
  S(H, c, d, a, b, 15, 0x1fa27cf8, 16) \
  S(H, b, c, d, a, 2, 0xc4ac5665, 23) \
  S(I, a, b, c, d, 0, 0xf4292244, 6) \
  S(I, d, a, b, c, 7, 0x432aff97, 10) \
  S(I, c, d, a, b, 14, 0xab9423a7, 15) \
  S(I, b, c, d, a, 5, 0xfc93a039, 21) \
  S(I, a, b, c, d, 12, 0x655b59c3, 6) \
  S(I, d, a, b, c, 3, 0x8f0ccc92, 10) \
  S(I, c, d, a, b, 10, 0xffeff47d, 15) \
  S(I, b, c, d, a, 1, 0x85845dd1, 21) \
  S(I, a, b, c, d, 8, 0x6fa87e4f, 6) \
  S(I, d, a, b, c, 15, 0xfe2ce6e0, 10) \
  S(I, c, d, a, b, 6, 0xa3014314, 15) \
  S(I, b, c, d, a, 13, 0x4e0811a1, 21) \
  S(I, a, b, c, d, 4, 0xf7537e82, 6) \
  S(I, d, a, b, c, 11, 0xbd3af235, 10) \
  S(I, c, d, a, b, 2, 0x2ad7d2bb, 15) \
  S(I, b, c, d, a, 9, 0xeb86d391, 21)

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step on lane L's state words (a0, b0, ... for lane 0). The lanes are
// named scalars, not arrays, so the compiler keeps each in a register and
// uses the processor's rotate; the two lanes of a pair are independent
// chains, which the processor overlaps.
#define LANE_STEP(f, a, b, c, d, i, t, s, L) a##L = rotl(a##L + f(b##L, c##L, d##L) + m##L[i] + uint32_t(t), s) + b##L;
#define ONE_STEP(f, a, b, c, d, i, t, s) LANE_STEP(f, a, b, c, d, i, t, s, 0)
#define PAIR_STEP(f, a, b, c, d, i, t, s) \
  LANE_STEP(f, a, b, c, d, i, t, s, 0)    \
  LANE_STEP(f, a, b, c, d, i, t, s, 1)

// The compression function over one block of 16 message words.
inline void compressOne(uint32_t st[4], const uint32_t m0[16]) {
  uint32_t a0 = st[0], b0 = st[1], c0 = st[2], d0 = st[3];
  MD5_STEPS(ONE_STEP, MD5_F, MD5_G, MD5_H, MD5_I)
  st[0] += a0;
  st[1] += b0;
  st[2] += c0;
  st[3] += d0;
}

// The same over two independent blocks at once.
inline void compressPair(uint32_t st[2][4], const uint32_t m0[16], const uint32_t m1[16]) {
  uint32_t a0 = st[0][0], b0 = st[0][1], c0 = st[0][2], d0 = st[0][3];
  uint32_t a1 = st[1][0], b1 = st[1][1], c1 = st[1][2], d1 = st[1][3];
  MD5_STEPS(PAIR_STEP, MD5_F, MD5_G, MD5_H, MD5_I)
  st[0][0] += a0;
  st[0][1] += b0;
  st[0][2] += c0;
  st[0][3] += d0;
  st[1][0] += a1;
  st[1][1] += b1;
  st[1][2] += c1;
  st[1][3] += d1;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef LANE_STEP
#undef ONE_STEP
#undef PAIR_STEP

void digestOut(const uint32_t st[4], unsigned char out[16]) {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(st[i] >> (8 * k));
  }
}

const uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

std::atomic<bool> g_forceScalar{false};

#ifdef ZEL_MD5_AVX2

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
ZEL_AVX2 void compressSixteen(const uint32_t words[16][16], uint32_t state[4][16]) {
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i m0[16], m1[16];
  for (int i = 0; i < 16; ++i) {
    m0[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words[i]));
    m1[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words[i] + 8));
  }
  const __m256i init[4] = {_mm256_set1_epi32(int(kInit[0])), _mm256_set1_epi32(int(kInit[1])),
                           _mm256_set1_epi32(int(kInit[2])), _mm256_set1_epi32(int(kInit[3]))};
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

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif  // ZEL_MD5_AVX2

bool vectorLanes() {
#ifdef ZEL_MD5_AVX2
  static const bool has = cpuHasAvx2();
  return has && !g_forceScalar;
#else
  return false;
#endif
}

}  // namespace

void md5(const void* data, size_t length, unsigned char out[16]) {
  uint32_t st[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
  uint32_t m[16];
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t left = length;
  for (; left >= 64; left -= 64, p += 64) {
    for (int i = 0; i < 16; ++i) m[i] = le32(p + 4 * i);
    compressOne(st, m);
  }
  // The tail, the 0x80 marker and the bit length fill one or two blocks.
  unsigned char tail[128] = {};
  std::memcpy(tail, p, left);
  tail[left] = 0x80;
  const size_t blocks = left < 56 ? 1 : 2;
  const uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t k = 0; k < blocks; ++k) {
    for (int i = 0; i < 16; ++i) m[i] = le32(tail + 64 * k + 4 * i);
    compressOne(st, m);
  }
  secureWipe(tail, sizeof tail);  // it may hold key bytes
  secureWipe(m, sizeof m);
  digestOut(st, out);
}

void md5PairBlocks(const uint32_t words[2][16], uint32_t digest[2][4]) {
  uint32_t st[2][4] = {{kInit[0], kInit[1], kInit[2], kInit[3]}, {kInit[0], kInit[1], kInit[2], kInit[3]}};
  compressPair(st, words[0], words[1]);
  std::memcpy(digest, st, sizeof st);
  secureWipe(st, sizeof st);
}

void md5SixteenBlocks(const uint32_t words[16][16], uint32_t digest[4][16]) {
#ifdef ZEL_MD5_AVX2
  if (vectorLanes()) {
    compressSixteen(words, digest);
    return;
  }
#endif
  for (int l = 0; l < 16; l += 2) {
    uint32_t m[2][16], d[2][4];
    for (int i = 0; i < 16; ++i) {
      m[0][i] = words[i][l];
      m[1][i] = words[i][l + 1];
    }
    md5PairBlocks(m, d);
    for (int j = 0; j < 4; ++j) {
      digest[j][l] = d[0][j];
      digest[j][l + 1] = d[1][j];
    }
    secureWipe(m, sizeof m);
    secureWipe(d, sizeof d);
  }
}

void md5ForceScalar(bool on) { g_forceScalar = on; }

}  // namespace dbaccess
}  // namespace zel
