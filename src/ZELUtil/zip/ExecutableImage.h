// Whether a file added to an archive is an executable image, which the writer
// records in the item's attributes.
#ifndef ZELUTIL_ZIP_EXECUTABLEIMAGE_H
#define ZELUTIL_ZIP_EXECUTABLEIMAGE_H

#include <cstdint>

namespace zel {
namespace zip {

// True when the file behind fd, of the given size, is an executable image:
// an MZ image with a PE/NE/LE/MZ signature at its header offset, or an ELF
// image. The position is moved back to the start afterwards.
bool isExecutableImage(int fd, std::uint64_t size);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_EXECUTABLEIMAGE_H
