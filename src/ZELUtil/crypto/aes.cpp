// The AES fronts (see aes.h): the path lists, CBC forwarding to its engine,
// and counter mode built on an engine's block encryption, its keystream made
// in runs of counter blocks so that a call into the engine covers many.
#include "crypto/aes.h"

#include <cstring>

#include "crypto/aes_engine.h"
#include "crypto/wipe.h"

namespace zel {
namespace crypto {

namespace {

const Path<AesCbcFn> kCbcPaths[] = {
#ifdef ZEL_CRYPTO_X86
    {"vaes", kCpuAes | kCpuVaes, newAesCbcVaes},
    {"aesni", kCpuAes, newAesCbcAesni},
#endif
    {kPortableName, 0, newAesCbcPortable},
};

const Path<AesBlockFn> kBlockPaths[] = {
#ifdef ZEL_CRYPTO_X86
    {"aesni", kCpuAes, newAesBlockAesni},
#endif
    {kPortableName, 0, newAesBlockPortable},
};

constexpr std::size_t kBlock = 16;
// Keystream made at most per call into the engine, and at least (a caller
// that goes on reads it; one that seeks away loses little).
constexpr std::size_t kMaxRun = 256, kMinRun = 16;

}  // namespace

PathList<AesCbcFn> aesCbcPaths() { return pathList(kCbcPaths); }
PathList<AesBlockFn> aesBlockPaths() { return pathList(kBlockPaths); }

// ---- CBC ----------------------------------------------------------------------

Aes128Cbc::Aes128Cbc() {
  static const Path<AesCbcFn>& best = aesCbcPaths().best();
  engine_.reset(best.run());
}

Aes128Cbc::Aes128Cbc(const Path<AesCbcFn>& path) : engine_(path.run()) {}

Aes128Cbc::~Aes128Cbc() = default;

bool Aes128Cbc::encrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                        std::size_t length) {
  return engine_ != nullptr && length % kBlock == 0 && engine_->encrypt(key, iv, data, length);
}

bool Aes128Cbc::decrypt(const unsigned char key[16], const unsigned char iv[16], unsigned char* data,
                        std::size_t length) {
  return engine_ != nullptr && length % kBlock == 0 && engine_->decrypt(key, iv, data, length);
}

// ---- counter mode -------------------------------------------------------------

AesCtr::AesCtr() {
  static const Path<AesBlockFn>& best = aesBlockPaths().best();
  engine_.reset(best.run());
}

AesCtr::AesCtr(const Path<AesBlockFn>& path) : engine_(path.run()) {}

AesCtr::~AesCtr() {
  if (stream_) wipe(stream_.get(), kMaxRun * kBlock);
}

bool AesCtr::setKey(const unsigned char* key, std::size_t keyLength, Order order) {
  keyed_ = false;
  if (engine_ == nullptr || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return false;
  if (!stream_) stream_.reset(new unsigned char[kMaxRun * kBlock]);
  if (!engine_->setKey(key, keyLength)) return false;
  order_ = order;
  keyed_ = true;
  seek(0, 0);
  return true;
}

void AesCtr::seek(std::uint64_t high, std::uint64_t low, unsigned offset) {
  high_ = high;
  low_ = low;
  skip_ = offset % kBlock;
  pos_ = filled_ = 0;
}

// Makes the keystream of enough counter blocks for `want` more bytes (at
// least kMinRun blocks, at most kMaxRun), past the bytes skip_ passes over.
bool AesCtr::refill(std::size_t want) {
  std::size_t blocks = (want + skip_ + kBlock - 1) / kBlock;
  blocks = blocks < kMinRun ? kMinRun : blocks > kMaxRun ? kMaxRun : blocks;
  unsigned char* p = stream_.get();
  for (std::size_t b = 0; b < blocks; ++b, p += kBlock) {
    for (int i = 0; i < 8; ++i) {
      if (order_ == Order::kBigEndian) {
        p[7 - i] = static_cast<unsigned char>(high_ >> (8 * i));
        p[15 - i] = static_cast<unsigned char>(low_ >> (8 * i));
      } else {
        p[i] = static_cast<unsigned char>(low_ >> (8 * i));
        p[8 + i] = static_cast<unsigned char>(high_ >> (8 * i));
      }
    }
    if (++low_ == 0) ++high_;
  }
  if (!engine_->encryptBlocks(stream_.get(), stream_.get(), blocks)) return false;
  filled_ = blocks * kBlock;
  pos_ = skip_;
  skip_ = 0;
  return true;
}

bool AesCtr::crypt(unsigned char* data, std::size_t n) {
  if (!keyed_) return false;
  while (n > 0) {
    if (pos_ == filled_ && !refill(n)) return false;
    std::size_t k = filled_ - pos_;
    if (k > n) k = n;
    const unsigned char* ks = stream_.get() + pos_;
    std::size_t i = 0;
    for (; i + 8 <= k; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, ks + i, 8);
      a ^= b;
      std::memcpy(data + i, &a, 8);
    }
    for (; i < k; ++i) data[i] ^= ks[i];
    pos_ += k;
    data += k;
    n -= k;
  }
  return true;
}

}  // namespace crypto
}  // namespace zel
