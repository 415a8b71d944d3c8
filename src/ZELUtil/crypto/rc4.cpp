// RC4 (see rc4.h): a small local implementation, its state wiped after use.
#include "crypto/rc4.h"

#include "crypto/wipe.h"

namespace zel {
namespace crypto {

void rc4(const unsigned char* key, std::size_t keyLength, unsigned char* data, std::size_t length) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (unsigned i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLength]) & 0xFF;
    const unsigned char t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  unsigned i = 0, j = 0;
  for (std::size_t k = 0; k < length; ++k) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    const unsigned char t = s[i];
    s[i] = s[j];
    s[j] = t;
    data[k] ^= s[(s[i] + s[j]) & 0xFF];
  }
  wipe(s, sizeof s);
}

}  // namespace crypto
}  // namespace zel
