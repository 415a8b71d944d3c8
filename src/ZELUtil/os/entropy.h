// The system's entropy: unpredictable bytes for seeding generators that are
// not themselves secrets (the secure generator for keys and salts is the
// crypto piece's).
#ifndef ZELUTIL_OS_ENTROPY_H
#define ZELUTIL_OS_ENTROPY_H

#include <cstddef>

namespace zel {
namespace os {

// Fills n bytes at out from getrandom (from /dev/urandom where the system
// lacks it). False when neither gives them; out is then unspecified.
bool systemEntropy(void* out, std::size_t n);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_ENTROPY_H
