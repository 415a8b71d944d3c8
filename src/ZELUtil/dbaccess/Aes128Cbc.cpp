// AES-128-CBC for one page at a time (see Aes128Cbc.h).
//
// The hardware path follows the AES instruction set's own recipe: the key
// schedule by AESKEYGENASSIST, the decryption schedule by AESIMC, and CBC
// decryption eight blocks at a time (its blocks are independent; encryption
// chains each block on the last and runs one at a time). Processors with the
// 256-bit AES instructions decrypt sixteen blocks at a time, two per register. The round keys stay
// in the object and are wiped when it goes.
#include "dbaccess/Aes128Cbc.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <new>

#include "dbaccess/SecureWipe.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEL_AESNI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zel {
namespace dbaccess {

namespace {

std::atomic<bool> g_forcePortable{false};
std::atomic<bool> g_forceNarrow{false};

// The cipher, fetched once: passing EVP_aes_128_cbc() to an init call would
// look it up again every time.
EVP_CIPHER* portableCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return cipher;
}

#ifdef ZEL_AESNI

#define ZEL_TARGET __attribute__((target("aes,sse2")))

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

#define ZEL_WIDE_TARGET __attribute__((target("vaes,avx2,aes")))

// CBC decryption of groups 256-byte groups at data under the decryption
// schedule rk; chain is the ciphertext block before the first, and comes
// back as the last one.
ZEL_WIDE_TARGET void wideDecrypt(const __m128i* rk, __m128i* chain, unsigned char* data, size_t groups) {
  __m256i k[11];
  for (int r = 0; r < 11; ++r) k[r] = _mm256_broadcastsi128_si256(rk[r]);
  __m128i last = *chain;
  for (size_t g = 0; g < groups; ++g, data += 256) {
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

// The 256-bit AES instructions: CPUID leaf 7's VAES bit (ECX bit 9), with
// AVX2 (whose check includes the system saving the 256-bit registers).
bool cpuHasWideAes() {
  __builtin_cpu_init();
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 9)) != 0 && __builtin_cpu_supports("avx2");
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
    wideDecrypt(rk, &chain, data, length / 256);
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

bool cpuHasAes() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

#endif  // ZEL_AESNI

}  // namespace

bool Aes128Cbc::hardware() {
#ifdef ZEL_AESNI
  static const bool has = cpuHasAes();
  return has;
#else
  return false;
#endif
}

bool Aes128Cbc::wide() {
#ifdef ZEL_AESNI
  static const bool has = hardware() && cpuHasWideAes();
  return has;
#else
  return false;
#endif
}

void Aes128Cbc::forcePortable(bool on) { g_forcePortable = on; }

void Aes128Cbc::forceNarrow(bool on) { g_forceNarrow = on; }

Aes128Cbc::Aes128Cbc() : hardware_(hardware() && !g_forcePortable), wide_(hardware_ && wide() && !g_forceNarrow) {
  if (hardware_) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_ || !portableCipher() || EVP_CipherInit_ex2(ctx_, portableCipher(), nullptr, nullptr, 1, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    throw std::bad_alloc();
  }
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
}

Aes128Cbc::~Aes128Cbc() {
  secureWipe(schedule_, sizeof schedule_);
  EVP_CIPHER_CTX_free(ctx_);  // clears its own key schedule
}

bool Aes128Cbc::encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                        size_t length) {
#ifdef ZEL_AESNI
  if (hardware_) {
    hwEncrypt(reinterpret_cast<__m128i*>(schedule_), key, iv, data, length);
    return true;
  }
#endif
  int out = 0;
  return EVP_CipherInit_ex2(ctx_, nullptr, key, iv, 1, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1 &&
         EVP_CipherUpdate(ctx_, data, &out, data, int(length)) == 1;
}

bool Aes128Cbc::decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                        size_t length) {
#ifdef ZEL_AESNI
  if (hardware_) {
    hwDecrypt(reinterpret_cast<__m128i*>(schedule_), wide_, key, iv, data, length);
    return true;
  }
#endif
  int out = 0;
  return EVP_CipherInit_ex2(ctx_, nullptr, key, iv, 0, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1 &&
         EVP_CipherUpdate(ctx_, data, &out, data, int(length)) == 1;
}

}  // namespace dbaccess
}  // namespace zel
