// CRC-32 through libdeflate, which folds with carry-less multiplication
// where the processor has it.
#include "zip/Crc32.h"

#include <libdeflate.h>

namespace zel {
namespace zip {

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t n) {
  return libdeflate_crc32(crc, data, n);
}

}  // namespace zip
}  // namespace zel
