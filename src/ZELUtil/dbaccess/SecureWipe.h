// Clearing key material in a way the compiler may not drop as a dead store.
#ifndef ZELUTIL_DBACCESS_SECUREWIPE_H
#define ZELUTIL_DBACCESS_SECUREWIPE_H

#include <cstddef>
#include <cstring>

namespace zel {
namespace dbaccess {

// Zeroes n bytes at p. The empty assembly statement tells the compiler the
// bytes may be read afterwards, so the stores stay; being inline, it costs no
// more than the memset on the hot page paths.
inline void secureWipe(void* p, size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace dbaccess
}  // namespace zel

#endif  // ZELUTIL_DBACCESS_SECUREWIPE_H
