// The processor features the crypto piece chooses its paths by: one word,
// read once per process, in which a wide feature counts only when the system
// also saves the registers it needs (XGETBV), as libdeflate's probe does.
//
// ZEL_CRYPTO_MASK names features to leave out (comma-separated: "vaes,avx2",
// "sha", "aes", or "all"), so a test run can take the narrower paths on a
// machine that has the wide ones. It is read once, with the word; the paths
// are chosen from the masked word.
#ifndef ZELUTIL_CRYPTO_CPU_H
#define ZELUTIL_CRYPTO_CPU_H

#include <cstdint>

// The instruction-set paths are compiled only for x86 under GCC or Clang
// (MinGW's included); every other target builds the portable paths alone.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZEL_CRYPTO_X86 1
#endif

namespace zel {
namespace crypto {

enum CpuFeature : std::uint32_t {
  kCpuAes = 1u << 0,   // AES-NI with SSE4.1 (the 128-bit AES instructions)
  kCpuAvx2 = 1u << 1,  // AVX2, its 256-bit registers saved by the system
  kCpuVaes = 1u << 2,  // the 256-bit AES instructions (VAES with AVX2)
  kCpuSha = 1u << 3,   // the SHA instructions with SSSE3 and SSE4.1
};

// The features this process may use: what the processor and the system
// offer, less the mask. Constant for the life of the process.
std::uint32_t cpuFeatures();
// What the processor and the system offer, before the mask.
std::uint32_t cpuFeaturesUnmasked();
// Whether every feature in `needs` may be used.
inline bool cpuHas(std::uint32_t needs) { return (cpuFeatures() & needs) == needs; }

// The names the mask uses ("aes", "avx2", "vaes", "sha"), and the word a
// mask text stands for (unknown names are ignored).
const char* cpuFeatureName(CpuFeature f);
std::uint32_t cpuMaskFromText(const char* text);

// Why a path that needs `needs` cannot run here: null when it can, else
// "masked" or "not offered by this processor".
const char* cpuWhyNot(std::uint32_t needs);

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_CPU_H
