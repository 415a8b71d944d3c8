// Key derivation of AES archive items (PBKDF2-HMAC-SHA1, 1,000 iterations, a
// fresh salt per item): the library's derivation beside OpenSSL's PBKDF2 on
// the same password and salts. Every AES item pays one derivation, so in an
// archive of many small items this, not the cipher, sets the pace. Each run
// derives the keys of 100 items; items per second is the figure to read.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto/cpu.h"
#include "crypto/sha1.h"

namespace {

constexpr unsigned kIterations = 1000;
constexpr int kItems = 100;
const std::string kPassword = "bench password";

// Salt and output lengths: 256-bit items (16-byte salt, 66 bytes of keys and
// verifier) and 128-bit items (8-byte salt, 34 bytes).
void derive(benchmark::State& state, bool openssl) {
  const std::size_t saltLength = static_cast<std::size_t>(state.range(0));
  const std::size_t outLength = 4 * saltLength + 2;
  unsigned char salt[16] = {}, out[66];
  std::uint32_t n = 0;
  if (!openssl && !zel::crypto::cpuHas(zel::crypto::kCpuSha)) state.SetLabel("no SHA instructions: portable path");
  for (auto _ : state) {
    for (int item = 0; item < kItems; ++item) {
      std::memcpy(salt, &++n, sizeof n);  // a fresh salt each time, as items have
      if (openssl) {
        PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), salt,
                          static_cast<int>(saltLength), kIterations, EVP_sha1(), static_cast<int>(outLength), out);
      } else {
        zel::crypto::pbkdf2HmacSha1(kPassword.data(), kPassword.size(), salt, saltLength, kIterations, out, outLength);
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kItems);
}

void BM_AesKeys_Library(benchmark::State& state) { derive(state, false); }
void BM_AesKeys_OpenSsl(benchmark::State& state) { derive(state, true); }

}  // namespace

BENCHMARK(BM_AesKeys_Library)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesKeys_OpenSsl)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
