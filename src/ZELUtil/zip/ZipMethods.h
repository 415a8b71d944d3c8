// Decoders of the compression methods other archivers use beyond deflate:
// BZip2 (12), LZMA (14), Zstandard (93) and XZ (95), each over the Debian
// library made for it (libbz2, liblzma, libzstd).
//
// A decoder works like zlib's inflate: the caller owns both buffers and hands
// over input and output space in pieces of its choosing, so memory stays flat
// whatever the item's size. Each decoder's own state is bounded too: the
// dictionary or window an item may ask for is capped (kMaxWindow), and an
// item that asks for more fails as a data error instead of taking the memory.
// One decoder serves one item at a time and is reset for the next.
//
// The item stream (ItemStream) counts the bytes, checks the CRC-32 and sees
// that the data ends where the directory says; a decoder only turns stored
// bytes into item bytes.
#ifndef ZELUTIL_ZIP_ZIPMETHODS_H
#define ZELUTIL_ZIP_ZIPMETHODS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zel {
namespace zip {

constexpr std::uint16_t kMethodBzip2 = 12;
constexpr std::uint16_t kMethodLzma = 14;
constexpr std::uint16_t kMethodZstd = 93;
constexpr std::uint16_t kMethodXz = 95;

// The largest dictionary or window an item may ask for: what xz -9 and
// zstd --ultra -22 use, far beyond what archivers write by default.
constexpr std::uint64_t kMaxWindow = std::uint64_t(1) << 27;

// What one decode() call came to.
enum class DecodeStep {
  Ok,     // progress, or room for more: call again with more input or space
  End,    // the compressed stream is complete; nothing more may follow
  Error,  // damaged data, or a stream that asks for more memory than allowed
};

class MethodDecoder {
 public:
  virtual ~MethodDecoder() = default;
  // Readies the decoder for an item of size bytes (as the directory gives it)
  // stored with the general purpose flags. False when the library cannot
  // set up its state.
  virtual bool reset(std::uint64_t size, std::uint16_t flags) = 0;
  // Decodes from in[0..inLen) into out[0..outLen); *used and *made tell how
  // much of each was taken. last: in holds the item's final stored bytes.
  virtual DecodeStep decode(const unsigned char* in, std::size_t inLen, std::size_t* used, unsigned char* out,
                            std::size_t outLen, std::size_t* made, bool last) = 0;
};

// True for the four methods above, which makeDecoder makes.
bool isExtraMethod(unsigned method);
// A decoder for method (one of isExtraMethod), or null.
std::unique_ptr<MethodDecoder> makeDecoder(unsigned method);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPMETHODS_H
