// The statement journal's throw-away cipher: AES-128-CTR from OpenSSL's EVP
// interface, one context per file, keyed once with bytes from RAND_bytes.
// The raw key lives only on the stack while the context is set up; the
// context's copy is cleared when it is freed.
#include "dbaccess/EphemeralCipher.h"

#include <algorithm>
#include <iterator>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zel {
namespace dbaccess {

namespace {
constexpr int kBlock = 16;
}

std::unique_ptr<EphemeralCipher> EphemeralCipher::create() {
  unsigned char key[16];
  if (RAND_bytes(key, sizeof key) != 1) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, nullptr) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<EphemeralCipher>(new EphemeralCipher(ctx));
}

EphemeralCipher::~EphemeralCipher() { EVP_CIPHER_CTX_free(ctx_); }

// The counter block of byte offset off under generation gen is gen in the
// high 64 bits and off / 16 in the low 64 bits, big-endian; setting it
// restarts the stream at that block's first byte, so the bytes of the block
// before off are run through the stream and dropped.
bool EphemeralCipher::apply(unsigned char* data, int n, int64_t off, uint64_t gen) {
  if (n <= 0) return true;
  unsigned char iv[kBlock] = {};
  const uint64_t block = uint64_t(off) / kBlock;
  for (int i = 0; i < 8; ++i) {
    iv[kBlock - 1 - i] = static_cast<unsigned char>(block >> (8 * i));
    iv[7 - i] = static_cast<unsigned char>(gen >> (8 * i));
  }
  if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv) != 1) return false;
  int len = 0;
  if (int skip = int(uint64_t(off) % kBlock)) {
    unsigned char dropped[kBlock] = {};
    if (EVP_EncryptUpdate(ctx_, dropped, &len, dropped, skip) != 1) return false;
  }
  return EVP_EncryptUpdate(ctx_, data, &len, data, n) == 1;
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

}  // namespace dbaccess
}  // namespace zel
