// The 128-bit AES instructions (see aes.h). CBC follows the instruction
// set's own recipe: the key schedule by AESKEYGENASSIST, the decryption
// schedule by AESIMC, and decryption eight blocks at a time (its blocks are
// independent; encryption chains each block on the last and runs one at a
// time); the "vaes" path hands whole 256-byte groups to aes_vaes.cpp. The
// counter-mode engine expands 128-, 192- and 256-bit keys as FIPS-197
// writes the expansion, taking SubWord from AESKEYGENASSIST, and encrypts
// eight counter blocks at a time. Round keys live in the engine and are
// wiped when it goes.
#include "crypto/cpu.h"

#ifdef ZEL_CRYPTO_X86

#include <immintrin.h>

#include <cstdint>
#include <new>

#include "crypto/aes_engine.h"
#include "crypto/wipe.h"

namespace zel {
namespace crypto {

// CBC decryption of whole 256-byte groups on the 256-bit AES instructions
// (aes_vaes.cpp).
void aesCbcDecryptVaes(const __m128i* rk, __m128i* chain, unsigned char* data, std::size_t groups);

namespace {

#define ZEL_TARGET __attribute__((target("aes,sse4.1")))

// The next round key: each word XOR-ed with all the words before it (two
// shift-and-XOR steps instead of three, a shorter chain), then with the
// substituted, rotated last word and the round constant.
ZEL_TARGET inline __m128i expandStep(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
  return _mm_xor_si128(key, assist);
}

ZEL_TARGET void expandKey(const unsigned char key[16], __m128i rk[11]) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
#define ZEL_EXPAND(i, rcon) rk[i] = expandStep(rk[i - 1], _mm_aeskeygenassist_si128(rk[i - 1], rcon))
  ZEL_EXPAND(1, 0x01);
  ZEL_EXPAND(2, 0x02);
  ZEL_EXPAND(3, 0x04);
  ZEL_EXPAND(4, 0x08);
  ZEL_EXPAND(5, 0x10);
  ZEL_EXPAND(6, 0x20);
  ZEL_EXPAND(7, 0x40);
  ZEL_EXPAND(8, 0x80);
  ZEL_EXPAND(9, 0x1b);
  ZEL_EXPAND(10, 0x36);
#undef ZEL_EXPAND
}

ZEL_TARGET void hwEncrypt(__m128i* rk, const unsigned char key[16], const unsigned char iv[16],
                          unsigned char* data, size_t length) {
  expandKey(key, rk);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (size_t at = 0; at < length; at += 16) {
    __m128i* p = reinterpret_cast<__m128i*>(data + at);
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), chain), rk[0]);
    for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, rk[r]);
    chain = _mm_aesenclast_si128(x, rk[10]);
    _mm_storeu_si128(p, chain);
  }
}

ZEL_TARGET void hwDecrypt(__m128i* rk, bool wide, const unsigned char key[16], const unsigned char iv[16],
                          unsigned char* data, size_t length) {
  // The decryption schedule: the rounds in reverse, the inner ones through
  // InvMixColumns.
  expandKey(key, rk);
  for (int r = 0; r < 5; ++r) {
    const __m128i t = rk[r];
    rk[r] = rk[10 - r];
    rk[10 - r] = t;
  }
  for (int r = 1; r < 10; ++r) rk[r] = _mm_aesimc_si128(rk[r]);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  size_t at = 0;
  if (wide && length >= 256) {
    aesCbcDecryptVaes(rk, &chain, data, length / 256);
    at = length / 256 * 256;
  }
  // Eight blocks in flight keep both AES units of a core busy.
  for (; at + 128 <= length; at += 128) {
    __m128i* p = reinterpret_cast<__m128i*>(data + at);
    __m128i c[8], x[8];
    for (int i = 0; i < 8; ++i) {
      c[i] = _mm_loadu_si128(p + i);
      x[i] = _mm_xor_si128(c[i], rk[0]);
    }
    for (int r = 1; r < 10; ++r) {
      for (int i = 0; i < 8; ++i) x[i] = _mm_aesdec_si128(x[i], rk[r]);
    }
    _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(x[0], rk[10]), chain));
    for (int i = 1; i < 8; ++i) _mm_storeu_si128(p + i, _mm_xor_si128(_mm_aesdeclast_si128(x[i], rk[10]), c[i - 1]));
    chain = c[7];
  }
  for (; at < length; at += 16) {
    __m128i* p = reinterpret_cast<__m128i*>(data + at);
    const __m128i c = _mm_loadu_si128(p);
    __m128i x = _mm_xor_si128(c, rk[0]);
    for (int r = 1; r < 10; ++r) x = _mm_aesdec_si128(x, rk[r]);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_aesdeclast_si128(x, rk[10]), chain));
    chain = c;
  }
}

class CbcEngine : public AesCbcEngine {
 public:
  explicit CbcEngine(bool wide) : wide_(wide) {}
  ~CbcEngine() override { wipe(schedule_, sizeof schedule_); }
  bool encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
               std::size_t length) override {
    hwEncrypt(schedule_, key, iv, data, length);
    return true;
  }
  bool decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
               std::size_t length) override {
    hwDecrypt(schedule_, wide_, key, iv, data, length);
    return true;
  }

 private:
  const bool wide_;
  __m128i schedule_[11];  // the last key's round keys
};

// SubWord of one word: AESKEYGENASSIST returns SubWord of its source's
// second word in its own first word.
ZEL_TARGET std::uint32_t subWord(std::uint32_t w) {
  const __m128i x = _mm_aeskeygenassist_si128(_mm_set1_epi32(static_cast<int>(w)), 0);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

class BlockEngine : public AesBlockEngine {
 public:
  ~BlockEngine() override { wipe(rk_, sizeof rk_); }

  // FIPS-197's KeyExpansion on words whose bytes sit in memory order (so a
  // word's first byte is its low byte: RotWord is a right rotation by 8).
  ZEL_TARGET bool setKey(const unsigned char* key, std::size_t keyLength) override {
    const int nk = static_cast<int>(keyLength / 4);
    rounds_ = nk + 6;
    std::uint32_t w[60];
    for (int i = 0; i < nk; ++i) {
      w[i] = std::uint32_t(key[4 * i]) | (std::uint32_t(key[4 * i + 1]) << 8) |
             (std::uint32_t(key[4 * i + 2]) << 16) | (std::uint32_t(key[4 * i + 3]) << 24);
    }
    std::uint32_t rcon = 1;
    for (int i = nk; i < 4 * (rounds_ + 1); ++i) {
      std::uint32_t t = w[i - 1];
      if (i % nk == 0) {
        t = subWord((t >> 8) | (t << 24)) ^ rcon;
        rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
      } else if (nk > 6 && i % nk == 4) {
        t = subWord(t);
      }
      w[i] = w[i - nk] ^ t;
    }
    for (int r = 0; r <= rounds_; ++r) {
      rk_[r] = _mm_set_epi32(static_cast<int>(w[4 * r + 3]), static_cast<int>(w[4 * r + 2]),
                             static_cast<int>(w[4 * r + 1]), static_cast<int>(w[4 * r]));
    }
    wipe(w, sizeof w);
    return true;
  }

  ZEL_TARGET bool encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks) override {
    std::size_t b = 0;
    // Eight blocks in flight keep both AES units of a core busy.
    for (; b + 8 <= blocks; b += 8) {
      __m128i x[8];
      for (int i = 0; i < 8; ++i) {
        x[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (b + i))), rk_[0]);
      }
      for (int r = 1; r < rounds_; ++r) {
        for (int i = 0; i < 8; ++i) x[i] = _mm_aesenc_si128(x[i], rk_[r]);
      }
      for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (b + i)), _mm_aesenclast_si128(x[i], rk_[rounds_]));
      }
    }
    for (; b < blocks; ++b) {
      __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b)), rk_[0]);
      for (int r = 1; r < rounds_; ++r) x = _mm_aesenc_si128(x, rk_[r]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), _mm_aesenclast_si128(x, rk_[rounds_]));
    }
    return true;
  }

 private:
  int rounds_ = 0;
  __m128i rk_[15];
};

}  // namespace

AesCbcEngine* newAesCbcVaes() { return new (std::nothrow) CbcEngine(true); }
AesCbcEngine* newAesCbcAesni() { return new (std::nothrow) CbcEngine(false); }
AesBlockEngine* newAesBlockAesni() { return new (std::nothrow) BlockEngine(); }

}  // namespace crypto
}  // namespace zel

#endif  // ZEL_CRYPTO_X86
