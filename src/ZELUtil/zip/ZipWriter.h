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
#include <string>
#include <vector>

#include "zip/ZipCrypt.h"
#include "zip/ZipData.h"

namespace zel {
namespace zip {

// The fields of one item's central directory entry.
struct ItemRecord {
  std::uint16_t versionMadeBy = 0x0B17;
  std::uint16_t versionNeeded = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosDateTime = 0;  // date in the high half
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t localFlags = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;
  std::uint32_t modificationTime = 0;  // Unix seconds, low 32 bits
  std::uint32_t accessTime = 0;
  std::uint32_t creationTime = 0;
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
  enum class Output { None, File, Handle, Memory, SharedMemory };

  void setPassword(const char* password);
  std::size_t writeRaw(const void* bytes, std::size_t count);
  bool seek(std::uint64_t position);
  // Write the local header (with name and extra block) or the data
  // descriptor; false on a short write. *sent, when given, receives the bytes
  // the output did accept, which stay in it even when that is not all.
  bool writeLocalHeader(const ItemRecord& r, std::size_t* sent = nullptr);
  bool writeDataDescriptor(const ItemRecord& r, std::size_t* sent = nullptr);
  bool writeCentralEntry(const ItemRecord& r);
  unsigned long finish();
  unsigned long addItemWithSource(const ItemInput& in, ItemRecord& rec, int sourceFd, bool closeSource,
                                  std::int64_t announced, bool encrypted);

  std::string password_;
  Output output_ = Output::None;
  int fd_ = -1;
  unsigned char* memory_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t memoryPosition_ = 0;
  std::uint64_t memoryEnd_ = 0;  // bytes of the block in use
  bool canSeek_ = false;
  std::uint64_t baseOffset_ = 0;
  std::uint64_t written_ = 0;
  unsigned long pendingError_ = 0;
  bool finished_ = false;
  unsigned long finishResult_ = 0;  // result of finish(), once finished
  std::vector<ItemRecord> items_;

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
