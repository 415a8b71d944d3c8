// The data phase of an item added by the writer: method choice, the read
// primitive with its byte count and CRC-32, storing, deflating, and the
// traditional encryption header.
//
// These pieces need only a source to read and a sink to write, so they stand
// apart from the writer that drives them. The sink is the writer's output
// primitive, which also encrypts when the item is encrypted.
#ifndef ZELUTIL_ZIP_ZIPDATA_H
#define ZELUTIL_ZIP_ZIPDATA_H

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "common/text/utf.h"
#include "zip/ZipCrypt.h"
#include "zip/ZipFormat.h"

namespace zel {
namespace zip {

// Size of the writer's copy and compressor buffers.
constexpr std::size_t kDataBufferSize = 16384;

// Method for an item name whose '\' have already become '/': folders and
// names whose text from the last '.' is a stored extension (".zip", ".gz",
// ... compared without ASCII case) are stored, everything else deflated.
std::uint16_t chooseMethod(const unsigned short* name, std::size_t n, bool folder);

// Where the write primitive sends data; returns the count it accepted.
class DataSink {
 public:
  virtual std::size_t write(const void* bytes, std::size_t count) = 0;

 protected:
  ~DataSink() = default;
};

// The item's source as the read primitive sees it: a memory block read from
// its start, or a descriptor read until it reports the end. A failed read
// counts as the end. Every byte read goes into the count and the CRC-32.
// A descriptor the source owns (a file the writer opened) is closed when the
// source is set again or destroyed; a borrowed one (a caller's) never is.
class ItemSource {
 public:
  ItemSource() = default;
  ~ItemSource() { setNone(); }
  ItemSource(const ItemSource&) = delete;
  ItemSource& operator=(const ItemSource&) = delete;

  void setMemory(const void* block, std::size_t length);
  void setDescriptor(int fd, bool owned);
  // Releases the source (closing an owned descriptor) and resets the counts.
  void setNone();

  // Reads at most n bytes into dst; 0 at the end of the data. Stops at the
  // end as well once the count would pass kMaxField32 (see overflowed).
  std::size_t read(void* dst, std::size_t n);

  std::uint64_t bytesRead() const { return bytesRead_; }
  std::uint32_t crc() const { return crc_; }
  // True when the source held more than a 32-bit size can record.
  bool overflowed() const { return overflowed_; }

 private:
  const unsigned char* block_ = nullptr;
  std::size_t left_ = 0;
  int fd_ = -1;
  bool owned_ = false;
  std::uint64_t bytesRead_ = 0;
  std::uint32_t crc_ = 0;
  bool overflowed_ = false;
};

// Copies the source to the sink through buf (kDataBufferSize bytes).
// *written receives the data bytes written. False when the sink took fewer
// bytes than it was given or the source overflowed.
bool storeData(ItemSource& source, DataSink& sink, unsigned char* buf, std::uint64_t* written);

// Raw DEFLATE (no zlib header or trailer), at level 8 unless told otherwise. One compressor serves
// all the items of a writer: it is set up on first use and reset between
// items, which matters for archives of many small files.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses the whole source into a complete stream, reading through in
  // and emptying out (both kDataBufferSize bytes) into the sink. ORs the
  // level's option bits into *flags; *written receives the stream length.
  // False on a compressor failure, a short write or an overflowed source.
  bool run(ItemSource& source, DataSink& sink, unsigned char* in, unsigned char* out,
           std::uint16_t* flags, std::uint64_t* written);

  // Level (1..9) of the streams that follow.
  void setLevel(int level);

 private:
  z_stream stream_{};
  bool ready_ = false;
  int level_ = 8;
};

// Makes the 12-byte encryption header of an item: 11 bytes from the library's
// generator and, last, the high byte of the item's DOS time, all encrypted
// with keys freshly set from the password. keys is left ready for the data.
void makeEncryptionHeader(const char* password, std::uint16_t dosTime, ZipKeys& keys,
                          unsigned char out[kEncryptionHeaderSize]);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPDATA_H
