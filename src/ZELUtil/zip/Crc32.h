// The CRC-32 of the ZIP format (the polynomial zlib's crc32 uses), shared by
// the writer's data phase and the reader's item stream.
#ifndef ZELUTIL_ZIP_CRC32_H
#define ZELUTIL_ZIP_CRC32_H

#include <cstddef>
#include <cstdint>

namespace zel {
namespace zip {

// The CRC-32 of n bytes at data, continued from crc (0 to start).
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t n);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_CRC32_H
