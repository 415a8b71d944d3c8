// The PBKDF2 front (see sha1.h): its paths, the best chosen once.
#include "crypto/sha1.h"

#include "crypto/aes_engine.h"

namespace zel {
namespace crypto {

// The paths' files: sha1_shani.cpp and the portable library's.
bool pbkdf2HmacSha1Shani(const void* password, std::size_t passwordLength, const unsigned char* salt,
                         std::size_t saltLength, unsigned int iterations, unsigned char* out, std::size_t outLength);
bool pbkdf2HmacSha1Portable(const void* password, std::size_t passwordLength, const unsigned char* salt,
                            std::size_t saltLength, unsigned int iterations, unsigned char* out,
                            std::size_t outLength);

namespace {

// The portable entry stays last, as best() requires, since it falls back to the last element when
// no earlier path's needs are met; the "sha" entry exists only in x86 builds, so elsewhere the
// list has one path.
const Path<Pbkdf2Fn> kPaths[] = {
#ifdef ZEL_CRYPTO_X86
    {"sha", kCpuSha, pbkdf2HmacSha1Shani},
#endif
    {kPortableName, 0, pbkdf2HmacSha1Portable},
};

}  // namespace

// Tests walk this same list to run each path the machine supports.
PathList<Pbkdf2Fn> pbkdf2HmacSha1Paths() { return pathList(kPaths); }

bool pbkdf2HmacSha1(const void* password, std::size_t passwordLength, const unsigned char* salt,
                    std::size_t saltLength, unsigned int iterations, unsigned char* out, std::size_t outLength) {
  // A function-local static is initialised once, on the first call, and C++ makes that
  // initialisation thread-safe. The feature check therefore runs only once per process, and later
  // calls reuse the chosen pointer.
  static Pbkdf2Fn* const chosen = pbkdf2HmacSha1Paths().best().run;
  return chosen(password, passwordLength, salt, saltLength, iterations, out, outLength);
}

}  // namespace crypto
}  // namespace zel
