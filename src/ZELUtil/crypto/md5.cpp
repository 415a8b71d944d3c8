// MD5 as RFC 1321 gives it, written out step by step so the compiler keeps
// the whole state in registers (see md5.h), and the front that picks the
// sixteen-lane path once.
#include "crypto/md5.h"

#include <cstring>

#include "common/coding.h"
#include "crypto/md5_steps.h"
#include "crypto/wipe.h"

namespace zel {
namespace crypto {

// The sixteen lanes on AVX2 (md5_avx2.cpp).
void md5SixteenAvx2(const std::uint32_t words[16][16], std::uint32_t digest[4][16]);

namespace {

inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step on lane L's state words (a0, b0, ... for lane 0). The lanes are
// named scalars, not arrays, so the compiler keeps each in a register and
// uses the processor's rotate; the two lanes of a pair are independent
// chains, which the processor overlaps.
#define LANE_STEP(f, a, b, c, d, i, t, s, L) a##L = rotl(a##L + f(b##L, c##L, d##L) + m##L[i] + std::uint32_t(t), s) + b##L;
#define ONE_STEP(f, a, b, c, d, i, t, s) LANE_STEP(f, a, b, c, d, i, t, s, 0)
#define PAIR_STEP(f, a, b, c, d, i, t, s) \
  LANE_STEP(f, a, b, c, d, i, t, s, 0)    \
  LANE_STEP(f, a, b, c, d, i, t, s, 1)

// The compression function over one block of 16 message words.
inline void compressOne(std::uint32_t st[4], const std::uint32_t m0[16]) {
  std::uint32_t a0 = st[0], b0 = st[1], c0 = st[2], d0 = st[3];
  MD5_STEPS(ONE_STEP, MD5_F, MD5_G, MD5_H, MD5_I)
  st[0] += a0;
  st[1] += b0;
  st[2] += c0;
  st[3] += d0;
}

// The same over two independent blocks at once.
inline void compressPair(std::uint32_t st[2][4], const std::uint32_t m0[16], const std::uint32_t m1[16]) {
  std::uint32_t a0 = st[0][0], b0 = st[0][1], c0 = st[0][2], d0 = st[0][3];
  std::uint32_t a1 = st[1][0], b1 = st[1][1], c1 = st[1][2], d1 = st[1][3];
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

void digestOut(const std::uint32_t st[4], unsigned char out[16]) {
  for (int i = 0; i < 4; ++i) coding::set32(out + 4 * i, st[i]);
}

// Sixteen lanes as eight scalar pairs: the path for processors without AVX2.
void md5SixteenPairs(const std::uint32_t words[16][16], std::uint32_t digest[4][16]) {
  for (int l = 0; l < 16; l += 2) {
    std::uint32_t m[2][16], d[2][4];
    for (int i = 0; i < 16; ++i) {
      m[0][i] = words[i][l];
      m[1][i] = words[i][l + 1];
    }
    md5PairBlocks(m, d);
    for (int j = 0; j < 4; ++j) {
      digest[j][l] = d[0][j];
      digest[j][l + 1] = d[1][j];
    }
    wipe(m, sizeof m);
    wipe(d, sizeof d);
  }
}

const Path<Md5SixteenFn> kSixteenPaths[] = {
#ifdef ZEL_CRYPTO_X86
    {"avx2", kCpuAvx2, md5SixteenAvx2},
#endif
    {"pairs", 0, md5SixteenPairs},
};

}  // namespace

PathList<Md5SixteenFn> md5SixteenPaths() { return pathList(kSixteenPaths); }

void md5(const void* data, std::size_t length, unsigned char out[16]) {
  std::uint32_t st[4] = {kMd5Init[0], kMd5Init[1], kMd5Init[2], kMd5Init[3]};
  std::uint32_t m[16];
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::size_t left = length;
  for (; left >= 64; left -= 64, p += 64) {
    for (int i = 0; i < 16; ++i) m[i] = coding::get32(p + 4 * i);
    compressOne(st, m);
  }
  // The tail, the 0x80 marker and the bit length fill one or two blocks.
  unsigned char tail[128] = {};
  if (left > 0) std::memcpy(tail, p, left);
  tail[left] = 0x80;
  const std::size_t blocks = left < 56 ? 1 : 2;
  coding::set64(tail + blocks * 64 - 8, std::uint64_t(length) * 8);
  for (std::size_t k = 0; k < blocks; ++k) {
    for (int i = 0; i < 16; ++i) m[i] = coding::get32(tail + 64 * k + 4 * i);
    compressOne(st, m);
  }
  wipe(tail, sizeof tail);  // it may hold key bytes
  wipe(m, sizeof m);
  digestOut(st, out);
}

void md5PairBlocks(const std::uint32_t words[2][16], std::uint32_t digest[2][4]) {
  std::uint32_t st[2][4] = {{kMd5Init[0], kMd5Init[1], kMd5Init[2], kMd5Init[3]},
                            {kMd5Init[0], kMd5Init[1], kMd5Init[2], kMd5Init[3]}};
  compressPair(st, words[0], words[1]);
  std::memcpy(digest, st, sizeof st);
  wipe(st, sizeof st);
}

void md5SixteenBlocks(const std::uint32_t words[16][16], std::uint32_t digest[4][16]) {
  static Md5SixteenFn* const chosen = md5SixteenPaths().best().run;
  chosen(words, digest);
}

}  // namespace crypto
}  // namespace zel
