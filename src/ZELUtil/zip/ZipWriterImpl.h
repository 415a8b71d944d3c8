// The object behind a writer handle: the output, the item being added, the
// central directory records kept until the archive is finished.
//
// Every byte of the archive passes through write(), the output primitive,
// which encrypts while an encrypted item's data is being written. Positions
// are kept in 64 bits so that an archive that would outgrow the 32-bit fields
// of the format is refused instead of wrapped.
#ifndef ZELUTIL_ZIP_ZIPWRITER_INTERNAL_H
#define ZELUTIL_ZIP_ZIPWRITER_INTERNAL_H

#include <zelUtil/zip/ZipWriter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZipCrypt.h"
#include "zip/ZipData.h"
#include "zip/ZipFormat.h"
#include "zip/ZipOutput.h"

namespace zel {
namespace zip {

// One item as the writer records it: the fields of its central directory
// entry. Sizes and the offset are kept in 64 bits; the headers carry them in
// 32-bit fields, which the add sequence checks they fit.
struct ItemRecord {
  std::uint16_t versionMadeBy = kVersionMadeBy;
  std::uint16_t versionNeeded = kVersionNeeded;
  std::uint16_t flags = 0;
  std::uint16_t localFlags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosDateTime = 0;  // date in the high half
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t localHeaderOffset = 0;
  Timestamps times;
  std::string name;  // UTF-8
};

// What an add function hands to addItem.
struct ItemInput {
  enum class Kind { File, Memory, Handle, Folder };
  Kind kind = Kind::Folder;
  const unsigned short* name = nullptr;  // item name, UTF-16
  const unsigned short* path = nullptr;  // File
  const void* block = nullptr;           // Memory
  void* handle = nullptr;                // Handle
  unsigned int length = 0;               // Memory; Handle (announced when unseekable)
};

class ZipWriter final : public DataSink {
 public:
  ~ZipWriter();

  // Set up the output; each returns a result code. On failure the writer
  // holds nothing and is simply deleted.
  unsigned long createFile(const unsigned short* fn, const char* password);
  unsigned long createMemory(void* block, unsigned int capacity, const char* password);
  unsigned long createHandle(void* handle, const char* password);

  unsigned long addItem(const ItemInput& in);
  // Options beyond the classic writer, for the items added after them.
  unsigned long setLevel(int level);
  void setUnixModes(bool on) { unixModes_ = on; }
  // Finishes the archive if needed. A memory archive gets 0, or the failure of
  // finishing (the block then holds no complete archive); any other output
  // gets ZIPRES_NOT_MEMORY.
  unsigned long getMemory(void** block, unsigned long* length);
  // Finishes the archive if needed and releases the output; the result of
  // finishing, whenever it was done: a failure met by getMemory is reported
  // here too, since getMemory cannot report it for a file or handle.
  unsigned long close();

  // The output primitive (DataSink): returns the count written; encrypts
  // while an encrypted item's data is being written.
  std::size_t write(const void* bytes, std::size_t count) override;

 private:
  void setPassword(const char* password);
  // Writes the bytes unencrypted; adds what the output accepted to written_,
  // so that later items and the central directory start after bytes a short
  // write left behind. False when not all were accepted.
  bool emit(const std::string& bytes);
  // Sets up the item's source and its attributes and times from in.
  // *mode receives the Unix mode of a file source; it is left alone for
  // the others.
  unsigned long openSource(const ItemInput& in, ItemRecord& rec, std::int64_t* announced, std::uint32_t* mode);
  // Steps from the first local header on, with the source open.
  unsigned long writeItem(ItemRecord& rec, std::int64_t announced, bool folder, bool encrypted);
  unsigned long finish();

  std::string password_;
  std::unique_ptr<ArchiveOutput> out_;
  std::uint64_t written_ = 0;  // archive bytes so far: the next item's position
  bool finished_ = false;
  unsigned long finishResult_ = 0;  // result of finish(), once finished
  std::vector<ItemRecord> items_;
  int level_ = 8;           // 0: store every item
  bool unixModes_ = false;  // record Unix modes, as Unix archivers do

  ItemSource source_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kDataBufferSize);
  std::vector<unsigned char> input_;  // compressor input, made on first use
  Deflater deflater_;

  ZipKeys keys_;
  bool encrypting_ = false;
  std::vector<unsigned char> scratch_;  // encrypted copies of outgoing data
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPWRITER_INTERNAL_H
