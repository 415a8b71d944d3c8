// The data phase of an item added by the writer: method choice, the read
// primitive with its byte count and CRC-32, storing, deflating, and the
// traditional encryption header.
//
// These pieces need only a source to read and a sink to write, so they stand
// apart from the writer that drives them. The sink is the writer's output
// primitive, which also encrypts when the item is encrypted.
//
// Two compressors share the work. An item whose whole input is at hand (a
// memory block, or a regular file of known size, both up to kWholeInputLimit)
// is read at once and deflated in one call by libdeflate, several times faster
// than zlib at a smaller size. Everything else (pipes, handles of unknown
// size, large files) streams through zlib's deflate in kDataBufferSize pieces,
// so memory stays flat whatever the size of the input.
#ifndef ZELUTIL_ZIP_ZIPDATA_H
#define ZELUTIL_ZIP_ZIPDATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "common/text/utf.h"
#include "zip/Crc32.h"
#include "zip/ZipCrypt.h"
#include "zip/ZipFormat.h"

namespace zel {
namespace zip {

// Size of the writer's copy and compressor buffers.
constexpr std::size_t kDataBufferSize = 16384;

// Largest input read whole and deflated in one call. Larger items stream, so
// the memory an item can take is bounded by about twice this.
constexpr std::size_t kWholeInputLimit = 8u << 20;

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
  // The size of the regular file the descriptor reads from its start; without
  // it (a pipe, a device) the size is unknown and the input never taken whole.
  void setKnownSize(std::int64_t size) { knownSize_ = size; }
  // Releases the source (closing an owned descriptor) and resets the counts.
  void setNone();

  // True when the whole input can be taken at once: a memory block or a file
  // of known size, no larger than limit, not read from yet.
  bool wholeAtHand(std::size_t limit) const;
  // Takes the whole input: a memory block in place, a file read into buf.
  // *data and *n receive the bytes, which are counted and summed as read()
  // would. False, with nothing counted, when a file turns out longer than its
  // known size (it grew): the caller then streams it from its start.
  bool takeWhole(std::vector<unsigned char>& buf, const unsigned char** data, std::size_t* n);

  // Reads at most n bytes into dst; 0 at the end of the data.
  std::size_t read(void* dst, std::size_t n);

  std::uint64_t bytesRead() const { return bytesRead_; }
  std::uint32_t crc() const { return crc_; }

 private:
  const unsigned char* block_ = nullptr;
  std::size_t left_ = 0;
  int fd_ = -1;
  bool owned_ = false;
  std::int64_t knownSize_ = -1;
  std::uint64_t bytesRead_ = 0;
  std::uint32_t crc_ = 0;
};

// Copies the source to the sink through buf (kDataBufferSize bytes).
// *written receives the data bytes written. False when the sink took fewer
// bytes than it was given.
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
  // False on a compressor failure or a short write.
  bool run(ItemSource& source, DataSink& sink, unsigned char* in, unsigned char* out,
           std::uint16_t* flags, std::uint64_t* written);

  // Level (1..9) of the streams that follow.
  void setLevel(int level);

 private:
  z_stream stream_{};
  bool ready_ = false;
  int level_ = 8;
};

// Raw DEFLATE of a whole input in one call (libdeflate). Levels are zlib's:
// each maps to the libdeflate level whose output is no larger than zlib's at
// that level on mixed data. One compressor serves every item of its owner (it
// is made again when the level changes); it is not shared between threads.
class WholeDeflater {
 public:
  WholeDeflater() = default;
  ~WholeDeflater();
  WholeDeflater(const WholeDeflater&) = delete;
  WholeDeflater& operator=(const WholeDeflater&) = delete;

  // Deflates data[0..n) into a complete stream in out (resized to its
  // length); ORs the level's option bits into *flags. False when the
  // compressor cannot be made.
  bool run(const unsigned char* data, std::size_t n, int level, std::vector<unsigned char>& out,
           std::uint16_t* flags);

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;  // libdeflate's level of compressor_
};

// Hands data[0..n) to the sink in pieces of kDataBufferSize bytes, as the
// streaming paths do. *written receives the bytes the sink took; false when it
// took fewer than it was given.
bool writeInPieces(DataSink& sink, const unsigned char* data, std::size_t n, std::uint64_t* written);

// Makes the 12-byte encryption header of an item: 11 bytes from the secure
// generator (the header is what keeps two items under one password from
// sharing a keystream, so it must not be predictable) and, last, the high
// byte of the item's DOS time, all encrypted with keys freshly set from the
// password. keys is left ready for the data. False when the generator failed.
bool makeEncryptionHeader(const char* password, std::uint16_t dosTime, ZipKeys& keys,
                          unsigned char out[kEncryptionHeaderSize]);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPDATA_H
