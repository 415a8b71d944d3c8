// The statement journal's throw-away cipher: AES-128 in counter mode (aes.h),
// one object per file, keyed once with bytes from the secure generator. The
// raw key lives only on the stack while the cipher is keyed.
#include "crypto/ephemeral_cipher.h"

#include <algorithm>
#include <iterator>

#include "crypto/random.h"
#include "crypto/wipe.h"

namespace zel {
namespace crypto {

namespace {
constexpr int kBlock = 16;
}

std::unique_ptr<EphemeralCipher> EphemeralCipher::create() {
  unsigned char key[16];
  if (!secureRandom(key, sizeof key)) return nullptr;
  std::unique_ptr<EphemeralCipher> cipher(new EphemeralCipher());
  const bool ok = cipher->ctr_.setKey(key, sizeof key, AesCtr::Order::kBigEndian);
  wipe(key, sizeof key);
  return ok ? std::move(cipher) : nullptr;
}

EphemeralCipher::~EphemeralCipher() = default;

// The counter block of byte offset off under generation gen is gen in the
// high 64 bits and off / 16 in the low 64 bits, big-endian.
bool EphemeralCipher::apply(unsigned char* data, int n, int64_t off, uint64_t gen) {
  if (n <= 0) return true;
  ctr_.seek(gen, uint64_t(off) / kBlock, unsigned(uint64_t(off) % kBlock));
  return ctr_.crypt(data, size_t(n));
}

bool EphemeralCipher::encryptForWrite(unsigned char* data, int n, int64_t off) {
  if (n <= 0) return true;
  const int64_t end = off + n;
  // A write that goes on where the last one ended continues its generation,
  // which has covered only the bytes before that point. Bytes past everything
  // ever written have never had a keystream: the append generation serves
  // them. Anything else gets a generation of its own.
  uint64_t gen;
  if (off == runEnd_ && runEnd_ > 0) {
    gen = runGen_;
  } else if (off >= everWritten_) {
    gen = appendGen_;
  } else {
    gen = nextGen_++;
  }
  runGen_ = gen;
  runEnd_ = end;
  if (!apply(data, n, off, gen)) return false;

  // Record [off, end) under gen: cut the spans it overlaps.
  auto it = spans_.lower_bound(off);
  if (it != spans_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.end > off) {
      const Span tail = prev->second;
      prev->second.end = off;
      if (tail.end > end) spans_[end] = Span{tail.end, tail.gen};
    }
  }
  it = spans_.lower_bound(off);
  while (it != spans_.end() && it->first < end) {
    if (it->second.end > end) {
      const Span tail = it->second;
      it = spans_.erase(it);
      spans_[end] = tail;
      break;
    }
    it = spans_.erase(it);
  }
  // Appends under the same generation extend the span before them.
  it = spans_.lower_bound(off);
  if (it != spans_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.end == off && prev->second.gen == gen) {
      prev->second.end = end;
      if (end > everWritten_) everWritten_ = end;
      return true;
    }
  }
  spans_[off] = Span{end, gen};
  if (end > everWritten_) everWritten_ = end;
  return true;
}

bool EphemeralCipher::decryptAfterRead(unsigned char* data, int n, int64_t off) {
  if (n <= 0) return true;
  const int64_t end = off + n;
  auto it = spans_.upper_bound(off);
  if (it != spans_.begin()) --it;
  for (; it != spans_.end() && it->first < end; ++it) {
    const int64_t from = std::max(off, it->first);
    const int64_t to = std::min(end, it->second.end);
    if (from < to && !apply(data + (from - off), int(to - from), from, it->second.gen)) return false;
  }
  return true;
}

void EphemeralCipher::truncate(int64_t size) {
  auto it = spans_.lower_bound(size);
  if (it != spans_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.end > size) prev->second.end = size;
  }
  spans_.erase(it, spans_.end());
}

}  // namespace crypto
}  // namespace zel
