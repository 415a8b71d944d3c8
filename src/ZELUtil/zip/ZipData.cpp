// Data phase of the writer: see ZipData.h.
#include "zip/ZipData.h"

#include <cstring>

#include "os/file.h"
#include "common/time/filetime.h"
#include "crypto/random.h"

namespace zel {
namespace zip {

namespace {

// Extensions of data that is compressed already; such items are stored.
const char* const kStoredExtensions[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

unsigned short asciiLower(unsigned short c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool equalsIgnoringAsciiCase(const unsigned short* s, std::size_t n, const char* ext) {
  const std::size_t m = std::strlen(ext);
  if (n != m) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (asciiLower(s[i]) != asciiLower(static_cast<unsigned char>(ext[i]))) return false;
  }
  return true;
}

// libdeflate's level 6 deflates mixed data smaller than zlib's levels 6 to 9
// at about four times the speed of zlib's level 8, so 6, 7 and 8 (the
// default) all take it; its levels 7 to 11 gain under half a percent for two
// to three times the time. Level 9 asks for the smallest output whatever it
// costs: libdeflate's exhaustive level 12. Below 6, libdeflate's levels are at
// least as tight as zlib's of the same number.
int wholeLevel(int zlibLevel) { return zlibLevel >= 9 ? 12 : zlibLevel > 6 ? 6 : zlibLevel; }

// Flag bits 1 and 2 tell readers the effort: maximum (8, 9), normal,
// fast (2) or super fast (1).
std::uint16_t levelFlags(int level) {
  if (level >= 8) return kFlagMaxCompression;
  if (level == 2) return 0x0004;
  if (level == 1) return 0x0006;
  return 0;
}

}  // namespace

std::uint16_t chooseMethod(const unsigned short* name, std::size_t n, bool folder) {
  if (folder) return kMethodStored;
  std::size_t dot = n;
  while (dot > 0 && name[dot - 1] != '.') --dot;
  if (dot == 0) return kMethodDeflated;
  const unsigned short* ext = name + dot - 1;
  const std::size_t extLength = n - (dot - 1);
  for (const char* stored : kStoredExtensions) {
    if (equalsIgnoringAsciiCase(ext, extLength, stored)) return kMethodStored;
  }
  return kMethodDeflated;
}

void ItemSource::setMemory(const void* block, std::size_t length) {
  setNone();
  block_ = static_cast<const unsigned char*>(block);
  left_ = length;
}

void ItemSource::setDescriptor(int fd, bool owned) {
  setNone();
  fd_ = fd;
  owned_ = owned;
}

void ItemSource::setNone() {
  if (owned_ && fd_ >= 0) os::closeFile(fd_);
  block_ = nullptr;
  left_ = 0;
  fd_ = -1;
  owned_ = false;
  knownSize_ = -1;
  bytesRead_ = 0;
  crc_ = 0;
}

std::size_t ItemSource::read(void* dst, std::size_t n) {
  std::size_t got = 0;
  if (block_ != nullptr) {
    got = n < left_ ? n : left_;
    std::memcpy(dst, block_, got);
    block_ += got;
    left_ -= got;
  } else if (fd_ >= 0) {
    const long long r = os::readFile(fd_, dst, n);
    got = r > 0 ? static_cast<std::size_t>(r) : 0;
  }
  if (got == 0) return 0;
  bytesRead_ += got;
  crc_ = crc32Update(crc_, dst, got);
  return got;
}

bool ItemSource::wholeAtHand(std::size_t limit) const {
  if (bytesRead_ != 0) return false;
  if (block_ != nullptr) return left_ <= limit;
  return fd_ >= 0 && knownSize_ >= 0 && static_cast<std::uint64_t>(knownSize_) <= limit;
}

bool ItemSource::takeWhole(std::vector<unsigned char>& buf, const unsigned char** data, std::size_t* n) {
  std::size_t got = 0;
  if (block_ != nullptr) {
    *data = block_;
    got = left_;
    block_ += got;
    left_ = 0;
  } else {
    // One byte more than the known size tells a file that grew since it was
    // examined; a shorter file simply ends early, as a failed read would.
    const std::size_t want = static_cast<std::size_t>(knownSize_) + 1;
    if (buf.size() < want) buf.resize(want);
    while (got < want) {
      const long long r = os::readFile(fd_, buf.data() + got, want - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got == want) {
      os::seekFile(fd_, 0, os::SeekFrom::Begin);
      knownSize_ = -1;
      return false;
    }
    *data = buf.data();
  }
  *n = got;
  bytesRead_ = got;
  crc_ = crc32Update(0, *data, got);
  return true;
}

bool storeData(ItemSource& source, DataSink& sink, unsigned char* buf, std::uint64_t* written) {
  *written = 0;
  for (;;) {
    const std::size_t n = source.read(buf, kDataBufferSize);
    if (n == 0) break;
    const std::size_t w = sink.write(buf, n);
    *written += w;
    if (w < n) return false;
  }
  return true;
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&stream_);
}

void Deflater::setLevel(int level) {
  if (level == level_) return;
  // The compressor is made again at the new level on its next use.
  if (ready_) deflateEnd(&stream_);
  ready_ = false;
  level_ = level;
}

bool Deflater::run(ItemSource& source, DataSink& sink, unsigned char* in, unsigned char* out,
                   std::uint16_t* flags, std::uint64_t* written) {
  *written = 0;
  if (!ready_) {
    stream_ = z_stream();
    // Raw stream (negative window bits), 32 KB window.
    if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    ready_ = true;
  } else if (deflateReset(&stream_) != Z_OK) {
    return false;
  }
  *flags |= levelFlags(level_);

  int flush = Z_NO_FLUSH;
  int ret = Z_OK;
  do {
    const std::size_t n = source.read(in, kDataBufferSize);
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream_.next_in = in;
    stream_.avail_in = static_cast<uInt>(n);
    // Empty the output buffer as often as the compressor fills it; it never
    // writes more than avail_out, so the buffer is never overrun.
    do {
      stream_.next_out = out;
      stream_.avail_out = static_cast<uInt>(kDataBufferSize);
      ret = deflate(&stream_, flush);
      if (ret == Z_STREAM_ERROR) return false;
      const std::size_t have = kDataBufferSize - stream_.avail_out;
      if (have > 0) {
        const std::size_t w = sink.write(out, have);
        *written += w;
        if (w < have) return false;
      }
    } while (stream_.avail_out == 0);
  } while (flush != Z_FINISH);
  return ret == Z_STREAM_END;
}

WholeDeflater::~WholeDeflater() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

bool WholeDeflater::run(const unsigned char* data, std::size_t n, int level, std::vector<unsigned char>& out,
                        std::uint16_t* flags) {
  const int wanted = wholeLevel(level);
  if (compressor_ != nullptr && level_ != wanted) {
    libdeflate_free_compressor(compressor_);
    compressor_ = nullptr;
  }
  if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(wanted);
  if (compressor_ == nullptr) return false;
  level_ = wanted;
  out.resize(libdeflate_deflate_compress_bound(compressor_, n));
  // The bound always fits, so a zero result cannot mean "no room".
  const std::size_t m = libdeflate_deflate_compress(compressor_, data, n, out.data(), out.size());
  if (m == 0) return false;
  out.resize(m);
  *flags |= levelFlags(level);
  return true;
}

bool writeInPieces(DataSink& sink, const unsigned char* data, std::size_t n, std::uint64_t* written) {
  *written = 0;
  while (n > 0) {
    const std::size_t piece = n < kDataBufferSize ? n : kDataBufferSize;
    const std::size_t w = sink.write(data, piece);
    *written += w;
    if (w < piece) return false;
    data += piece;
    n -= piece;
  }
  return true;
}

bool makeEncryptionHeader(const char* password, std::uint16_t dosTime, ZipKeys& keys,
                          unsigned char out[kEncryptionHeaderSize]) {
  if (!crypto::secureRandom(out, kEncryptionHeaderSize - 1)) return false;
  keys.init(password);
  out[kEncryptionHeaderSize - 1] = static_cast<unsigned char>((dosTime >> 8) & 0xFF);
  for (std::size_t i = 0; i < kEncryptionHeaderSize; ++i) out[i] = keys.encrypt(out[i]);
  return true;
}

}  // namespace zip
}  // namespace zel
