// AES encryption of archive items in the form other archivers read and write
// (WinZip's AE-1/AE-2): key derivation, the counter-mode cipher and the
// authentication code.
//
// An AES item's data is: salt (8, 12 or 16 bytes for 128-, 192- or 256-bit
// keys), a 2-byte password verifier, the encrypted data, and a 10-byte
// authentication code. PBKDF2-HMAC-SHA1 (1,000 iterations) turns the password
// and the salt into the AES key, an HMAC-SHA1 key of the same length and the
// verifier, in that order. The data is encrypted with AES in counter mode
// whose counter is a little-endian number starting at 1 (not the big-endian
// counter of the usual CTR mode); the code is the first 10 bytes of
// HMAC-SHA1 over the encrypted data. The item's real method travels in an
// extra block (ZipFormat.h, AesParams) while the headers carry method 99.
//
// The key derivation, the cipher and the code come from the crypto piece;
// each cipher object is keyed once per item.
#ifndef ZELUTIL_ZIP_ZIPAES_H
#define ZELUTIL_ZIP_ZIPAES_H

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"
#include "crypto/sha1.h"

namespace zel {
namespace zip {

// Key strengths as the AES extra block records them.
constexpr int kAes128 = 1;
constexpr int kAes192 = 2;
constexpr int kAes256 = 3;

constexpr std::size_t kAesVerifierSize = 2;
constexpr std::size_t kAesMacSize = 10;
constexpr std::size_t kAesMaxSaltSize = 16;
constexpr std::size_t kAesMaxKeySize = 32;

// Items shorter than this are written as AE-2: their CRC-32 with their size
// would be enough to guess them.
constexpr std::uint64_t kAesCrcHiddenBelow = 20;

// Key length in bytes of a strength (16, 24, 32); 0 for an unknown strength.
std::size_t aesKeySize(int strength);
// Salt length in bytes: half the key length.
inline std::size_t aesSaltSize(int strength) { return aesKeySize(strength) / 2; }
// Bytes an AES item adds around its data: salt, verifier and code.
inline std::size_t aesOverhead(int strength) { return aesSaltSize(strength) + kAesVerifierSize + kAesMacSize; }

// What the password and one item's salt give: the AES key, the HMAC-SHA1 key
// (both as long as the strength says) and the 2-byte verifier. Wiped when it
// goes.
struct AesKeys {
  AesKeys() = default;
  ~AesKeys();
  AesKeys(const AesKeys&) = delete;
  AesKeys& operator=(const AesKeys&) = delete;

  int strength = 0;  // 0 until derived
  unsigned char cipherKey[kAesMaxKeySize] = {};
  unsigned char macKey[kAesMaxKeySize] = {};
  unsigned char verifier[kAesVerifierSize] = {};
};

// Derives the keys from password (n bytes) and salt (aesSaltSize(strength)
// bytes): PBKDF2-HMAC-SHA1, 1,000 iterations, which is most of what an AES
// item costs. Safe to call from several threads at once. False when the
// strength is unknown or OpenSSL fails.
bool deriveAesKeys(const char* password, std::size_t n, const unsigned char* salt, int strength, AesKeys* out);

// The keys of one item, and the state of its cipher and authentication code.
// One object serves item after item; begin() keys it for the next.
class AesItemCipher {
 public:
  AesItemCipher() = default;
  ~AesItemCipher();
  AesItemCipher(const AesItemCipher&) = delete;
  AesItemCipher& operator=(const AesItemCipher&) = delete;

  // Derives the keys from password (n bytes) and the item's salt
  // (aesSaltSize(strength) bytes), and starts the counter at 1 and a fresh
  // code. verifier receives the 2 bytes that the password yields. False when
  // the strength is unknown or OpenSSL fails.
  bool begin(const char* password, std::size_t n, const unsigned char* salt, int strength,
             unsigned char verifier[kAesVerifierSize]);
  // The same with keys derived beforehand (deriveAesKeys).
  bool begin(const AesKeys& keys);

  // Encrypts n bytes from in to out (which may be the same buffer) and feeds
  // the result to the code.
  bool encrypt(const unsigned char* in, unsigned char* out, std::size_t n);
  // Feeds n encrypted bytes to the code. A reader checks the whole code this
  // way before it decrypts anything, so nothing of a forged item goes out.
  bool authenticate(const unsigned char* data, std::size_t n);
  // Decrypts n bytes in place, continuing the counter, without the code.
  // False only when the cipher fails.
  bool decrypt(unsigned char* data, std::size_t n);
  // Starts the counter at 1 again, keeping the keys: a second pass over the
  // same item.
  void restartCounter();

  // The 10-byte code over everything fed so far. Ends the item.
  bool finish(unsigned char code[kAesMacSize]);

 private:
  crypto::AesCtr cipher_;
  crypto::HmacSha1 mac_;
  bool ready_ = false;
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPAES_H
