// Fixed-width little-endian numbers in byte buffers: the one reader and
// writer every format in the library uses (ZIP records, the page format,
// digests' words). Byte by byte, so any alignment and any host order work;
// compilers turn each into a single load or store.
#ifndef ZELUTIL_COMMON_CODING_H
#define ZELUTIL_COMMON_CODING_H

#include <cstdint>

namespace zel {
namespace coding {

inline std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

inline void set32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void set64(unsigned char* p, std::uint64_t v) {
  set32(p, static_cast<std::uint32_t>(v));
  set32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace coding
}  // namespace zel

#endif  // ZELUTIL_COMMON_CODING_H
