// The small pieces: RC4's keystream, the secure generator, the feature mask's
// names, and which paths this machine runs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/cpu.h"
#include "crypto/random.h"
#include "crypto/rc4.h"
#include "crypto_support.h"

using namespace cryptotest;
namespace zc = zel::crypto;

namespace {

TEST(Rc4, KnownKeystreams) {
  const struct {
    const char *key, *plain, *cipher;
  } vectors[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                 {"Wiki", "pedia", "1021bf0420"},
                 {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"}};
  for (const auto& v : vectors) {
    Bytes data = text(v.plain);
    zc::rc4(reinterpret_cast<const unsigned char*>(v.key), std::strlen(v.key), data.data(), data.size());
    EXPECT_EQ(hex(data), v.cipher) << v.key;
  }
}

TEST(SecureRandom, FillsEveryByteAfresh) {
  Bytes a(1 << 16), b(1 << 16);
  ASSERT_TRUE(zc::secureRandom(a.data(), a.size()));
  ASSERT_TRUE(zc::secureRandom(b.data(), b.size()));
  EXPECT_NE(a, b);
  // No run of zeros as long as a block left unfilled would leave.
  std::size_t run = 0, longest = 0;
  for (unsigned char c : a) longest = std::max(longest, run = c ? 0 : run + 1);
  EXPECT_LT(longest, 8u);
  EXPECT_TRUE(zc::secureRandom(a.data(), 0));
}

TEST(CpuFeatures, MaskNamesAndTheWordTheyLeave) {
  EXPECT_EQ(zc::cpuMaskFromText(nullptr), 0u);
  EXPECT_EQ(zc::cpuMaskFromText(""), 0u);
  EXPECT_EQ(zc::cpuMaskFromText("sha"), std::uint32_t(zc::kCpuSha));
  EXPECT_EQ(zc::cpuMaskFromText("vaes,sha"), std::uint32_t(zc::kCpuVaes | zc::kCpuSha));
  // Masking what the 256-bit AES path stands on masks it too.
  EXPECT_EQ(zc::cpuMaskFromText("avx2"), std::uint32_t(zc::kCpuAvx2 | zc::kCpuVaes));
  EXPECT_EQ(zc::cpuMaskFromText("aes,bogus"), std::uint32_t(zc::kCpuAes | zc::kCpuVaes));
  EXPECT_EQ(zc::cpuMaskFromText("all") & 0xF, 0xFu);

  const std::uint32_t mask = zc::cpuMaskFromText(std::getenv("ZEL_CRYPTO_MASK"));
  EXPECT_EQ(zc::cpuFeatures(), zc::cpuFeaturesUnmasked() & ~mask);
  std::printf("[ FEATURES ] offered:");
  for (auto f : {zc::kCpuAes, zc::kCpuAvx2, zc::kCpuVaes, zc::kCpuSha}) {
    if (zc::cpuFeaturesUnmasked() & f) {
      std::printf(" %s%s", zc::cpuFeatureName(f), (mask & f) ? " (masked)" : "");
    }
  }
  std::printf("\n");
  // A wide feature never stands without what it builds on.
  if (zc::cpuHas(zc::kCpuVaes)) {
    EXPECT_TRUE(zc::cpuHas(zc::kCpuAes | zc::kCpuAvx2));
  }
}

}  // namespace
