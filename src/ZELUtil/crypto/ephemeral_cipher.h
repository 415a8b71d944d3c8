// A throw-away stream cipher for scratch files that only the process writing
// them ever reads back (statement journals): AES-128 in counter mode under a
// random key drawn when the cipher is made, held only in memory and wiped when
// it is destroyed. The counter block is a generation (high 64 bits) and the
// block index of the byte offset (low 64 bits), so any range can be encrypted
// or decrypted on its own, partial blocks included.
//
// A counter-mode keystream must never cover two different texts: the engine
// rewrites a journal from its start for every statement, so a write over
// bytes written before takes a new generation, and the cipher remembers which
// generation each written range of the file is under.
#ifndef ZELUTIL_CRYPTO_EPHEMERAL_CIPHER_H
#define ZELUTIL_CRYPTO_EPHEMERAL_CIPHER_H

#include <cstdint>
#include <map>
#include <memory>

#include "crypto/aes.h"

namespace zel {
namespace crypto {

class EphemeralCipher {
 public:
  // A cipher under a fresh random key, or null when no key could be drawn or
  // the cipher could not be set up (the caller must then not write at all).
  static std::unique_ptr<EphemeralCipher> create();
  ~EphemeralCipher();
  EphemeralCipher(const EphemeralCipher&) = delete;
  EphemeralCipher& operator=(const EphemeralCipher&) = delete;

  // Encrypts the n bytes at data in place, as bytes about to be written at
  // byte offset off of the file, and records their generation. Returns false
  // only when the cipher itself fails.
  bool encryptForWrite(unsigned char* data, int n, int64_t off);
  // Decrypts, in place, n bytes read from byte offset off. Bytes of ranges
  // never written are left as they are (the file holds zeros there).
  bool decryptAfterRead(unsigned char* data, int n, int64_t off);
  // The file was cut to size bytes: forget the ranges beyond.
  void truncate(int64_t size);

  // The keystream of generation gen over the n bytes that lie at byte offset
  // off, XOR-ed into data.
  bool apply(unsigned char* data, int n, int64_t off, uint64_t gen);

 private:
  struct Span {
    int64_t end;
    uint64_t gen;
  };

  EphemeralCipher() = default;
  AesCtr ctr_;  // holds the expanded key; wipes it when it goes
  std::map<int64_t, Span> spans_;  // written ranges by start; never overlapping
  int64_t everWritten_ = 0;        // end of the furthest byte ever written
  uint64_t appendGen_ = 0;         // used only at offsets past everWritten_
  uint64_t nextGen_ = 1;
  uint64_t runGen_ = 0;  // generation of the last write, which ended at runEnd_
  int64_t runEnd_ = 0;
};

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_EPHEMERAL_CIPHER_H
