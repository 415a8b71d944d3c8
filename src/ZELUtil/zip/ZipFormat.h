// The ZIP file format as both halves of the family read and write it: the
// signatures, sizes and flag bits, the fixed-size records (local header,
// central directory header, data descriptor, end of central directory record)
// with their little-endian encoding and decoding, and the extra-field blocks.
//
// Records hold the values exactly as the format stores them (32-bit sizes and
// offsets, the DOS date in the high half of dosDateTime). A record's variable
// parts (name, extra field, comment) are not part of the struct: encode()
// writes the fixed part with the lengths given, and the caller appends the
// bytes. So a new extra block (ZIP64 sizes, AES parameters) is one more
// appendXxxBlock/decodeXxxBlock pair here, and a new record (the ZIP64 end
// record and its locator) one more struct, without changing the others.
#ifndef ZELUTIL_ZIP_ZIPFORMAT_H
#define ZELUTIL_ZIP_ZIPFORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/coding.h"

namespace zel {
namespace zip {

// ---- constants --------------------------------------------------------------

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;

// Sizes of the fixed parts, signatures included.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kDescriptorSize = 16;
constexpr std::size_t kEndRecordSize = 22;

// The end record may be followed by a comment of at most 65,535 bytes, so it
// starts at most this far from the end of the archive.
constexpr std::uint64_t kMaxEndRecordDistance = kEndRecordSize + 65535;

// General purpose flag bits.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagMaxCompression = 0x0002;  // set by deflate at level 8 and above
constexpr std::uint16_t kFlagDescriptor = 0x0008;      // sizes and CRC-32 follow the data
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;  // PKWARE strong encryption
constexpr std::uint16_t kFlagUtf8Name = 0x0800;          // name (and comment) in UTF-8

// Compression methods.
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// "Version made by": the host system in the high byte, the version of the
// format in the low byte. Ours is NTFS (11), version 2.3.
constexpr std::uint16_t kVersionMadeBy = 0x0B17;
// With Unix modes recorded: host Unix (3), version 2.3.
constexpr std::uint16_t kVersionMadeByUnix = 0x0317;
constexpr unsigned kHostUnix = 3;
constexpr std::uint16_t kVersionNeeded = 20;

// Largest size or offset a 32-bit field can carry. 0xFFFFFFFF itself is left
// out: readers of the format take it as "see the ZIP64 record".
constexpr std::uint64_t kMaxField32 = 0xFFFFFFFEULL;
// Items an end record can count.
constexpr std::size_t kMaxItems = 65535;

// Bytes of the traditional encryption header in front of an item's data.
constexpr std::size_t kEncryptionHeaderSize = 12;

// External attributes: the Unix file type and owner permissions in the high
// half, the Windows attribute bits in the low byte.
constexpr std::uint32_t kAttrUnixFile = 0x80000000;
constexpr std::uint32_t kAttrUnixDirectory = 0x40000000;
constexpr std::uint32_t kAttrOwnerRead = 0x01000000;
constexpr std::uint32_t kAttrOwnerWrite = 0x00800000;
constexpr std::uint32_t kAttrOwnerExecute = 0x00400000;
// A folder item: directory type, owner read, write and execute, and the
// Windows directory attribute.
constexpr std::uint32_t kAttrFolder = 0x41C00010;

// ---- byte order ---------------------------------------------------------------

using coding::get16;
using coding::get32;
using coding::get64;
inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// ---- records ----------------------------------------------------------------
//
// decode() takes the fixed part (the record's Size bytes) and returns false
// when the signature is not the record's; it reads nothing beyond those bytes.
// encode() appends the fixed part to out.

struct LocalHeader {
  static constexpr std::size_t kSize = kLocalHeaderSize;
  std::uint16_t versionNeeded = kVersionNeeded;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosDateTime = 0;  // date in the high half
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;

  void encode(std::string& out) const;
  bool decode(const unsigned char* p);
};

struct CentralHeader {
  static constexpr std::size_t kSize = kCentralHeaderSize;
  std::uint16_t versionMadeBy = kVersionMadeBy;
  std::uint16_t versionNeeded = kVersionNeeded;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosDateTime = 0;  // date in the high half
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint16_t diskNumberStart = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;

  // Bytes from this header to the next one.
  std::uint64_t totalSize() const {
    return kSize + static_cast<std::uint64_t>(nameLength) + extraLength + commentLength;
  }
  void encode(std::string& out) const;
  bool decode(const unsigned char* p);
};

// Follows an item's data when the local header could not carry the sizes.
struct DataDescriptor {
  static constexpr std::size_t kSize = kDescriptorSize;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;

  void encode(std::string& out) const;
};

struct EndRecord {
  static constexpr std::size_t kSize = kEndRecordSize;
  std::uint16_t thisDisk = 0;
  std::uint16_t centralDisk = 0;
  std::uint16_t itemsHere = 0;
  std::uint16_t itemsTotal = 0;
  std::uint32_t centralSize = 0;
  std::uint32_t centralOffset = 0;
  std::uint16_t commentLength = 0;

  void encode(std::string& out) const;
  bool decode(const unsigned char* p);
};

// ---- ZIP64 ----------------------------------------------------------------------
//
// Used only where an archive outgrows the 32-bit fields: a size or offset that
// does not fit is written as 0xFFFFFFFF and its true value goes into the
// item's ZIP64 extra block; an item count above 65535, or a central directory
// size or offset that does not fit, moves into the ZIP64 end record, which a
// locator right before the classic end record points to.

constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint16_t kExtraZip64 = 0x0001;
// "Version needed" of items and archives with ZIP64 records (4.5).
constexpr std::uint16_t kVersionNeededZip64 = 45;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;
constexpr std::uint16_t kSaturated16 = 0xFFFF;
// A ZIP64 data descriptor: signature, CRC-32 and two 8-byte sizes.
constexpr std::size_t kDescriptor64Size = 24;

struct Zip64EndRecord {
  static constexpr std::size_t kSize = 56;  // without extensible data
  std::uint16_t versionMadeBy = kVersionMadeBy;
  std::uint16_t versionNeeded = kVersionNeededZip64;
  std::uint32_t thisDisk = 0;
  std::uint32_t centralDisk = 0;
  std::uint64_t itemsHere = 0;
  std::uint64_t itemsTotal = 0;
  std::uint64_t centralSize = 0;
  std::uint64_t centralOffset = 0;

  void encode(std::string& out) const;
  bool decode(const unsigned char* p);
};

struct Zip64Locator {
  static constexpr std::size_t kSize = 20;
  std::uint32_t endDisk = 0;
  std::uint64_t endOffset = 0;  // of the ZIP64 end record
  std::uint32_t totalDisks = 1;

  void encode(std::string& out) const;
  bool decode(const unsigned char* p);
};

// An item's sizes and offset in full. fromFields starts from the 32-bit
// fields; applyZip64Block then replaces each field that holds 0xFFFFFFFF by
// the next 8-byte value of the item's ZIP64 block, in the order the format
// gives (uncompressed, compressed, offset). Fields the block does not cover
// keep their 32-bit value.
struct ItemSizes {
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;
  bool wide() const { return uncompressed >= kSaturated32 || compressed >= kSaturated32 || offset >= kSaturated32; }
};
ItemSizes sizesFromFields(std::uint32_t uncompressed, std::uint32_t compressed, std::uint32_t offset);
void applyZip64Block(const unsigned char* extra, std::size_t length, ItemSizes* sizes);

// Appends a ZIP64 block holding, in order, the values the flags name.
void appendZip64Block(std::string& extra, const ItemSizes& sizes, bool uncompressed, bool compressed, bool offset);

// ---- extra field ---------------------------------------------------------------
//
// An extra field is a run of blocks: a 2-byte header ID, a 2-byte data size
// and the data.

constexpr std::uint16_t kExtraTimestamp = 0x5455;  // "UT", extended timestamps

// Finds the first block with header ID id in extra[0..length). Walks while a
// block header fits with at least one byte after it; *data and *size give the
// block's data, cut at the end of the field. False when there is no such block.
bool findExtraBlock(const unsigned char* extra, std::size_t length, std::uint16_t id, const unsigned char** data,
                    std::size_t* size);

// The extended-timestamp block: Unix seconds (low 32 bits, signed) of the
// modification, access and creation times, flag bits 0, 1 and 2.
struct Timestamps {
  static constexpr unsigned char kModification = 0x01;
  static constexpr unsigned char kAccess = 0x02;
  static constexpr unsigned char kCreation = 0x04;
  unsigned char flags = 0;  // which times the local block holds
  std::int32_t modification = 0;
  std::int32_t access = 0;
  std::int32_t creation = 0;
};

// Appends a timestamp block to an extra field. The local form carries every
// time its flags name; the central form carries the flags and, when flagged,
// the modification time only.
void appendTimestampBlock(std::string& extra, const Timestamps& t, bool central);
// Decodes a timestamp block's data. Returns the flags of the times actually
// read: a time the flags promise but the data does not hold is left out.
unsigned char decodeTimestampBlock(const unsigned char* data, std::size_t size, Timestamps* t);

// The AES block (WinZip's AE-x): an AES item carries method 99 in its headers
// and its real method here, with the key strength and the vendor version.
constexpr std::uint16_t kMethodAes = 99;
constexpr std::uint16_t kExtraAes = 0x9901;
// The version of the format an AES item needs.
constexpr std::uint16_t kVersionNeededAes = 51;

struct AesParams {
  static constexpr std::size_t kDataSize = 7;
  // Vendor versions: AE-1 keeps the CRC-32 of the data, AE-2 stores 0 there.
  static constexpr int kVersion1 = 1;
  static constexpr int kVersion2 = 2;
  int version = 0;
  int strength = 0;          // 1, 2, 3: 128-, 192-, 256-bit keys; 0: no AES block
  std::uint16_t method = 0;  // the item's real compression method
};

void appendAesBlock(std::string& extra, const AesParams& a);
// Decodes an AES block's data; false (and *a untouched) when it is not one
// this library can read: another size, a vendor ID other than "AE", an
// unknown version or strength.
bool decodeAesBlock(const unsigned char* data, std::size_t size, AesParams* a);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPFORMAT_H
