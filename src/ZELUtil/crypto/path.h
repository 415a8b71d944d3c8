// How a primitive's implementations sit beside each other: a list of paths,
// widest first, each naming the features it needs; the front runs the first
// one the feature word allows, chosen once per process. Tests walk the list
// and run every path the machine can, naming those it cannot.
#ifndef ZELUTIL_CRYPTO_PATH_H
#define ZELUTIL_CRYPTO_PATH_H

#include <cstddef>
#include <cstdint>

#include "crypto/cpu.h"

namespace zel {
namespace crypto {

template <class Fn>
struct Path {
  const char* name;     // "avx2", "aesni", "openssl", ...
  std::uint32_t needs;  // CpuFeature bits; 0 for a portable path
  Fn* run;
};

template <class Fn>
struct PathList {
  const Path<Fn>* first;
  std::size_t count;

  const Path<Fn>* begin() const { return first; }
  const Path<Fn>* end() const { return first + count; }
  // The first path the feature word allows. REQUIRES: the last path is
  // portable (needs nothing).
  const Path<Fn>& best() const {
    for (const Path<Fn>& p : *this) {
      if (cpuHas(p.needs)) return p;
    }
    return first[count - 1];
  }
};

template <class Fn, std::size_t N>
constexpr PathList<Fn> pathList(const Path<Fn> (&list)[N]) {
  return PathList<Fn>{list, N};
}

}  // namespace crypto
}  // namespace zel

#endif  // ZELUTIL_CRYPTO_PATH_H
