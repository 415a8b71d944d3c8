// The feature word (see cpu.h): CPUID leaves 1 and 7, and XGETBV for the
// registers the system saves on a context switch.
#include "crypto/cpu.h"

#include <cstdlib>
#include <cstring>

#ifdef ZEL_CRYPTO_X86
#include <cpuid.h>
#endif

namespace zel {
namespace crypto {

namespace {

#ifdef ZEL_CRYPTO_X86
// XCR0: which register states the system saves. Bits 1 and 2 are the SSE
// and AVX (upper 128 bits of the YMM registers) states.
std::uint64_t xcr0() {
  std::uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (std::uint64_t(hi) << 32) | lo;
}

std::uint32_t probe() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19), aesni = c & (1u << 25), osxsave = c & (1u << 27),
             avx = c & (1u << 28);
  const bool ymmSaved = osxsave && avx && (xcr0() & 0x6) == 0x6;
  std::uint32_t leaf7b = 0, leaf7c = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    leaf7b = b;
    leaf7c = c;
  }
  std::uint32_t f = 0;
  if (aesni && sse41) f |= kCpuAes;
  if (ymmSaved && (leaf7b & (1u << 5))) f |= kCpuAvx2;
  if ((f & kCpuAes) && (f & kCpuAvx2) && (leaf7c & (1u << 9))) f |= kCpuVaes;
  if (ssse3 && sse41 && (leaf7b & (1u << 29))) f |= kCpuSha;
  return f;
}
#else
std::uint32_t probe() { return 0; }
#endif

const CpuFeature kAll[] = {kCpuAes, kCpuAvx2, kCpuVaes, kCpuSha};

}  // namespace

std::uint32_t cpuFeaturesUnmasked() {
  static const std::uint32_t word = probe();
  return word;
}

std::uint32_t cpuFeatures() {
  static const std::uint32_t word = [] {
    const char* mask = std::getenv("ZEL_CRYPTO_MASK");
    return cpuFeaturesUnmasked() & ~cpuMaskFromText(mask);
  }();
  return word;
}

const char* cpuFeatureName(CpuFeature f) {
  switch (f) {
    case kCpuAes:
      return "aes";
    case kCpuAvx2:
      return "avx2";
    case kCpuVaes:
      return "vaes";
    case kCpuSha:
      return "sha";
  }
  return "?";
}

std::uint32_t cpuMaskFromText(const char* text) {
  std::uint32_t mask = 0;
  if (text == nullptr) return 0;
  while (*text != '\0') {
    const char* end = std::strchr(text, ',');
    const std::size_t n = end ? std::size_t(end - text) : std::strlen(text);
    if (n == 3 && std::strncmp(text, "all", 3) == 0) mask = ~0u;
    for (CpuFeature f : kAll) {
      const char* name = cpuFeatureName(f);
      if (std::strlen(name) == n && std::strncmp(text, name, n) == 0) mask |= f;
    }
    text += n;
    if (*text == ',') ++text;
  }
  // A feature built on a masked one goes with it.
  if (mask & (kCpuAes | kCpuAvx2)) mask |= kCpuVaes;
  return mask;
}

const char* cpuWhyNot(std::uint32_t needs) {
  if (cpuHas(needs)) return nullptr;
  return (cpuFeaturesUnmasked() & needs) == needs ? "masked" : "not offered by this processor";
}

}  // namespace crypto
}  // namespace zel
