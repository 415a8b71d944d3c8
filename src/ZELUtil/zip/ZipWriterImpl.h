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

#include "zip/ZipAes.h"
#include "zip/ZipCrypt.h"
#include "zip/ZipData.h"
#include "zip/ZipFormat.h"
#include "zip/ZipOutput.h"

namespace zel {
namespace zip {

class ZipReader;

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
  AesParams aes;     // strength 0: not an AES item
  std::string name;  // UTF-8
  // The local header carries a ZIP64 block for the sizes: the item was
  // announced so large that they may not fit 32 bits.
  bool zip64Local = false;
  // A copied item's central entry as it goes out; the fields above are then
  // unused. Empty for an item this writer made.
  std::string central;
};

// What an add function hands to addItem.
struct ItemInput {
  enum class Kind { File, Memory, Handle, Folder, Link };
  Kind kind = Kind::Folder;
  const unsigned short* name = nullptr;  // item name, UTF-16
  const unsigned short* path = nullptr;  // File, Link; Folder: its times and mode, may be null
  const void* block = nullptr;           // Memory
  void* handle = nullptr;                // Handle
  unsigned int length = 0;               // Memory; Handle (announced when unseekable)
};

// An item made ready to be written: everything the add sequence learns
// before the first header goes out, and, for an item whose input was at hand,
// its data already deflated (or read, when stored). Workers prepare items side
// by side; the writer writes them one by one in order.
struct PreparedItem {
  PreparedItem() = default;
  PreparedItem(const PreparedItem&) = delete;
  PreparedItem& operator=(const PreparedItem&) = delete;

  // The failure found while preparing, if any; nameFault when it concerns the
  // name, which the writer reports before any other check.
  unsigned long result = 0;
  bool nameFault = false;
  ItemRecord rec;
  bool folder = false;
  bool utf8Name = false;       // the name is UTF-8 beyond ASCII and the writer flags such names
  bool encrypted = false;
  bool aes = false;            // encrypted with AES rather than the traditional scheme
  // An AES item's salt and the keys it gives, made while preparing, where
  // workers share the cost of the key derivation.
  bool aesKeyed = false;
  unsigned char aesSalt[kAesMaxSaltSize] = {};
  AesKeys aesKeys;
  std::int64_t announced = 0;  // -1 when the source does not tell its size
  std::uint32_t mode = 0;      // Unix mode of the source, or the usual one
  int level = 8;               // the writer's level when the item was added
  ItemSource source;           // released once its bytes are taken whole

  bool packed = false;          // data taken whole: data[0..size)
  bool packedOk = true;         // false when the compressor failed
  std::uint16_t packedFlags = 0;
  std::uint32_t crc = 0;        // of the bytes taken whole
  std::uint64_t bytesRead = 0;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::vector<unsigned char> bytes;  // what data points into, unless a memory block
  std::string linkTarget;            // a link's data: the source reads it in place
};

// What one thread needs to take items whole: a compressor and an input buffer
// (up to kWholeInputLimit bytes), both reused from item to item.
struct Packer {
  WholeDeflater deflater;
  std::vector<unsigned char> input;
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
  // Copies item index of from unchanged (ZipCopyItem.cpp).
  unsigned long copyItem(ZipReader& from, int index);
  // Options beyond the classic writer, for the items added after them.
  unsigned long setLevel(int level);
  void setUnixModes(bool on) { unixModes_ = on; }
  void setUtf8Flag(bool on) { utf8Flag_ = on; }
  // Adds count items with up to workers threads (0: one per core): items are
  // prepared and deflated side by side, and written strictly in order, so the
  // archive is the same whatever the number of workers. ZipAddItems.cpp.
  unsigned long addItems(ZIPITEM* items, unsigned int count, unsigned int workers, ZIPADDED added, void* context);
  // How the items added from now on are encrypted (ZIP_ENCRYPTION_*).
  unsigned long setEncryption(int scheme);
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
  unsigned long openSource(const ItemInput& in, PreparedItem& p) const;
  unsigned long finish();
  // The data phase of an item: whole at once when it is at hand, streamed
  // otherwise. *written receives the data bytes written.
  bool writeData(PreparedItem& p, std::uint64_t* written);
  void prepareItem(const ItemInput& in, PreparedItem& p) const;
  // Takes the item's data whole when it is at hand (see PreparedItem).
  static void packItem(PreparedItem& p, Packer& packer);
  unsigned long emitItem(PreparedItem& p);

  std::string password_;
  std::unique_ptr<ArchiveOutput> out_;
  std::uint64_t written_ = 0;  // archive bytes so far: the next item's position
  bool finished_ = false;
  unsigned long finishResult_ = 0;  // result of finish(), once finished
  std::vector<ItemRecord> items_;
  int level_ = 8;           // 0: store every item
  bool unixModes_ = false;  // record Unix modes, as Unix archivers do
  bool utf8Flag_ = false;   // flag names beyond ASCII as UTF-8 (general purpose bit 11)

  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kDataBufferSize);
  std::vector<unsigned char> input_;  // compressor input, made on first use
  Deflater deflater_;
  Packer packer_;

  ZipKeys keys_;
  int scheme_ = ZIP_ENCRYPTION_TRADITIONAL;
  AesItemCipher aes_;
  // Set while an encrypted item's data is written: write() encrypts.
  enum class Encrypting { None, Traditional, Aes } encrypting_ = Encrypting::None;
  std::vector<unsigned char> scratch_;  // encrypted copies of outgoing data
  std::vector<unsigned char> copyBuffer_;  // copied items pass through it
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPWRITER_INTERNAL_H
