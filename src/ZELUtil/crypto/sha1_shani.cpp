// PBKDF2-HMAC-SHA1 on the SHA instructions (the "sha" path of sha1.h).
//
// The state is held the way the instructions hold it: A, B, C, D in one
// register (A in the top lane) and E in the top lane of another whose lower
// lanes stay zero. In that layout a digest is already the first 20 bytes of
// the next message block, so an iteration is two compressions with no trip
// through memory: the block "digest, 0x80, zeros, bit length 672" (a 20-byte
// message after the 64-byte pad block). U_1 of each output block, the pad
// states and a long password's hash go through the ordinary padded hash,
// which costs a handful of compressions per derivation.
#include "crypto/cpu.h"

#ifdef ZEL_CRYPTO_X86

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/wipe.h"

namespace zel {
namespace crypto {

namespace {

#define ZEL_TARGET __attribute__((target("sha,sse4.1")))
#define ZEL_INLINE ZEL_TARGET __attribute__((always_inline)) inline

// See the top of the file for the layout. Invariant: e's lanes 0..2 are zero.
struct State {
  __m128i abcd;
  __m128i e;
};

ZEL_INLINE State initialState() {
  return State{_mm_set_epi32(0x67452301, static_cast<int>(0xEFCDAB89), static_cast<int>(0x98BADCFE), 0x10325476),
               _mm_set_epi32(static_cast<int>(0xC3D2E1F0), 0, 0, 0)};
}

// Message words of a 64-byte block in the instructions' order: word 0 (big
// endian) in the top lane of w[0].
ZEL_INLINE void loadBlock(const unsigned char* p, __m128i w[4]) {
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  for (int j = 0; j < 4; ++j) {
    w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), swap);
  }
}

// The block that carries a 20-byte digest as the whole message after one
// 64-byte block: the bit length is (64 + 20) * 8.
ZEL_INLINE void digestBlock(const State& d, __m128i w[4]) {
  w[0] = d.abcd;
  w[1] = _mm_or_si128(d.e, _mm_set_epi32(0, static_cast<int>(0x80000000), 0, 0));
  w[2] = _mm_setzero_si128();
  w[3] = _mm_set_epi32(0, 0, 0, (64 + 20) * 8);
}

// Compresses one block into each of N states, their rounds interleaved. w[i]
// is lane i's block (loadBlock order); it is used up as the message schedule.
// A group of four rounds k uses the schedule words W[k] = msg2(msg1(W[k-4],
// W[k-3]) ^ W[k-2], W[k-1]), kept in a ring of four registers.
template <int N>
ZEL_INLINE void compress(State* s, __m128i (*w)[4]) {
  State start[N];
  __m128i prev[N];  // A..D as they were before the last group: its E
  for (int i = 0; i < N; ++i) {
    start[i] = s[i];
    prev[i] = s[i].abcd;
    s[i].abcd = _mm_sha1rnds4_epu32(s[i].abcd, _mm_add_epi32(s[i].e, w[i][0]), 0);
  }
#define ZEL_GROUP(k)                                                                                         \
  for (int i = 0; i < N; ++i) {                                                                              \
    if ((k) >= 4) {                                                                                          \
      w[i][(k)&3] = _mm_sha1msg2_epu32(                                                                      \
          _mm_xor_si128(_mm_sha1msg1_epu32(w[i][(k)&3], w[i][((k) + 1) & 3]), w[i][((k) + 2) & 3]),          \
          w[i][((k) + 3) & 3]);                                                                              \
    }                                                                                                        \
    const __m128i x = _mm_sha1nexte_epu32(prev[i], w[i][(k)&3]);                                             \
    prev[i] = s[i].abcd;                                                                                     \
    s[i].abcd = _mm_sha1rnds4_epu32(s[i].abcd, x, (k) / 5);                                                  \
  }
  ZEL_GROUP(1)
  ZEL_GROUP(2)
  ZEL_GROUP(3)
  ZEL_GROUP(4)
  ZEL_GROUP(5)
  ZEL_GROUP(6)
  ZEL_GROUP(7)
  ZEL_GROUP(8)
  ZEL_GROUP(9)
  ZEL_GROUP(10)
  ZEL_GROUP(11)
  ZEL_GROUP(12)
  ZEL_GROUP(13)
  ZEL_GROUP(14)
  ZEL_GROUP(15)
  ZEL_GROUP(16)
  ZEL_GROUP(17)
  ZEL_GROUP(18)
  ZEL_GROUP(19)
#undef ZEL_GROUP
  for (int i = 0; i < N; ++i) {
    // E's lower lanes come from start[i].e: zero, as the layout needs.
    s[i].e = _mm_sha1nexte_epu32(prev[i], start[i].e);
    s[i].abcd = _mm_add_epi32(s[i].abcd, start[i].abcd);
  }
}

// Hashes n bytes into s, which has already taken `prefix` bytes (a multiple
// of 64), and adds the final padding.
ZEL_TARGET void hashMessage(State& s, const unsigned char* data, std::size_t n, std::uint64_t prefix) {
  __m128i w[1][4];
  const std::size_t whole = n / 64 * 64;
  for (std::size_t off = 0; off < whole; off += 64) {
    loadBlock(data + off, w[0]);
    compress<1>(&s, w);
  }
  unsigned char tail[128] = {};
  const std::size_t rest = n - whole;
  if (rest > 0) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  const std::size_t tailLength = rest + 9 <= 64 ? 64 : 128;
  std::uint64_t bits = (prefix + n) * 8;
  for (std::size_t i = 0; i < 8; ++i, bits >>= 8) tail[tailLength - 1 - i] = static_cast<unsigned char>(bits);
  for (std::size_t off = 0; off < tailLength; off += 64) {
    loadBlock(tail + off, w[0]);
    compress<1>(&s, w);
  }
  wipe(tail, sizeof tail);
}

ZEL_TARGET void digestBytes(const State& s, unsigned char out[20]) {
  alignas(16) std::uint32_t h[5];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(s.abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(s.e, 3));
  for (int j = 0; j < 5; ++j) {
    for (int b = 0; b < 4; ++b) out[4 * j + b] = static_cast<unsigned char>(h[j] >> (24 - 8 * b));
  }
}

// Runs N output blocks' chains from their U_1 (in t) to T = U_1 ^ ... ^ U_c
// (left in t), given the HMAC key's pad states.
template <int N>
ZEL_TARGET void runChains(const State& inner, const State& outer, State* t, unsigned int iterations) {
  State u[N], x[N];
  __m128i w[N][4];
  for (int i = 0; i < N; ++i) u[i] = t[i];
  for (unsigned int c = 1; c < iterations; ++c) {
    for (int i = 0; i < N; ++i) {
      digestBlock(u[i], w[i]);
      x[i] = inner;
    }
    compress<N>(x, w);
    for (int i = 0; i < N; ++i) {
      digestBlock(x[i], w[i]);
      u[i] = outer;
    }
    compress<N>(u, w);
    for (int i = 0; i < N; ++i) {
      t[i].abcd = _mm_xor_si128(t[i].abcd, u[i].abcd);
      t[i].e = _mm_xor_si128(t[i].e, u[i].e);
    }
  }
}

// Output blocks whose chains run side by side. Two chains hide most of the
// rounds' latency; four need more than the 16 vector registers (state,
// schedule ring and running sum per chain) and measured slower from the
// spills.
constexpr std::size_t kLanes = 2;

ZEL_TARGET void derive(const void* password, std::size_t passwordLength, const unsigned char* salt,
                               std::size_t saltLength, unsigned int iterations, unsigned char* out,
                               std::size_t outLength) {
  // The HMAC key: the password, or its hash when longer than a block, padded
  // with zeros to a block.
  unsigned char key[64] = {};
  if (passwordLength > 64) {
    State h = initialState();
    hashMessage(h, static_cast<const unsigned char*>(password), passwordLength, 0);
    digestBytes(h, key);
  } else if (passwordLength > 0) {
    std::memcpy(key, password, passwordLength);
  }
  unsigned char pad[64];
  __m128i w[1][4];
  State inner = initialState(), outer = initialState();
  for (int j = 0; j < 64; ++j) pad[j] = key[j] ^ 0x36;
  loadBlock(pad, w[0]);
  compress<1>(&inner, w);
  for (int j = 0; j < 64; ++j) pad[j] = key[j] ^ 0x5C;
  loadBlock(pad, w[0]);
  compress<1>(&outer, w);

  // salt || INT(block index), big endian, for U_1.
  std::vector<unsigned char> message(salt, salt + saltLength);
  message.resize(saltLength + 4);
  const std::size_t blocks = (outLength + 19) / 20;
  unsigned char digest[20];
  for (std::size_t first = 0; first < blocks; first += kLanes) {
    const std::size_t lanes = blocks - first < kLanes ? blocks - first : kLanes;
    State t[kLanes];
    for (std::size_t i = 0; i < lanes; ++i) {
      const std::uint32_t index = static_cast<std::uint32_t>(first + i + 1);
      for (int b = 0; b < 4; ++b) message[saltLength + b] = static_cast<unsigned char>(index >> (24 - 8 * b));
      State h = inner;
      hashMessage(h, message.data(), message.size(), 64);
      digestBlock(h, w[0]);
      t[i] = outer;
      compress<1>(&t[i], w);
    }
    if (lanes == 2) {
      runChains<2>(inner, outer, t, iterations);
    } else {
      runChains<1>(inner, outer, t, iterations);
    }
    for (std::size_t i = 0; i < lanes; ++i) {
      const std::size_t at = (first + i) * 20;
      digestBytes(t[i], digest);
      std::memcpy(out + at, digest, outLength - at < 20 ? outLength - at : 20);
    }
  }
  wipe(key, sizeof key);
  wipe(pad, sizeof pad);
  wipe(digest, sizeof digest);
  wipe(w, sizeof w);
}

}  // namespace

bool pbkdf2HmacSha1Shani(const void* password, std::size_t passwordLength, const unsigned char* salt,
                         std::size_t saltLength, unsigned int iterations, unsigned char* out, std::size_t outLength) {
  if (iterations < 1) return false;
  derive(password, passwordLength, salt, saltLength, iterations, out, outLength);
  return true;
}

}  // namespace crypto
}  // namespace zel

#endif  // ZEL_CRYPTO_X86
