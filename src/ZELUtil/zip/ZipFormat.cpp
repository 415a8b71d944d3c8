// Encoding and decoding of the ZIP records and extra blocks: see ZipFormat.h.
#include "zip/ZipFormat.h"

namespace zel {
namespace zip {

// Appends the 30 fixed bytes (4+2+2+2+4+4+4+4+2+2) in the order decode() reads them back, so an
// encoded header decodes to the same fields; the name and extra field must be appended by the
// caller right after.
void LocalHeader::encode(std::string& out) const {
  put32(out, kLocalSignature);
  put16(out, versionNeeded);
  put16(out, flags);
  put16(out, method);
  put32(out, dosDateTime);  // time first, then date
  put32(out, crc32);
  put32(out, compressedSize);
  put32(out, uncompressedSize);
  put16(out, nameLength);
  put16(out, extraLength);
}

// The caller must supply kSize bytes. On a wrong signature it returns before assigning anything,
// so the struct keeps whatever values it held.
bool LocalHeader::decode(const unsigned char* p) {
  if (get32(p) != kLocalSignature) return false;
  versionNeeded = get16(p + 4);
  flags = get16(p + 6);
  method = get16(p + 8);
  dosDateTime = get32(p + 10);
  crc32 = get32(p + 14);
  compressedSize = get32(p + 18);
  uncompressedSize = get32(p + 22);
  nameLength = get16(p + 26);
  extraLength = get16(p + 28);
  return true;
}

// Writes 46 bytes; the running offsets (name length at 28, local header offset at 42) are the ones
// decode() reads.
void CentralHeader::encode(std::string& out) const {
  put32(out, kCentralSignature);
  put16(out, versionMadeBy);
  put16(out, versionNeeded);
  put16(out, flags);
  put16(out, method);
  put32(out, dosDateTime);
  put32(out, crc32);
  put32(out, compressedSize);
  put32(out, uncompressedSize);
  put16(out, nameLength);
  put16(out, extraLength);
  put16(out, commentLength);
  put16(out, diskNumberStart);
  put16(out, internalAttributes);
  put32(out, externalAttributes);
  put32(out, localHeaderOffset);
}

// Every field is read at a fixed offset, and nothing past byte 46 is read, so totalSize() must be
// used to step to the next entry.
bool CentralHeader::decode(const unsigned char* p) {
  if (get32(p) != kCentralSignature) return false;
  versionMadeBy = get16(p + 4);
  versionNeeded = get16(p + 6);
  flags = get16(p + 8);
  method = get16(p + 10);
  dosDateTime = get32(p + 12);
  crc32 = get32(p + 16);
  compressedSize = get32(p + 20);
  uncompressedSize = get32(p + 24);
  nameLength = get16(p + 28);
  extraLength = get16(p + 30);
  commentLength = get16(p + 32);
  diskNumberStart = get16(p + 34);
  internalAttributes = get16(p + 36);
  externalAttributes = get32(p + 38);
  localHeaderOffset = get32(p + 42);
  return true;
}

// Encode only: 16 bytes with the optional signature written, matching kDescriptorSize.
void DataDescriptor::encode(std::string& out) const {
  put32(out, kDescriptorSignature);
  put32(out, crc32);
  put32(out, compressedSize);
  put32(out, uncompressedSize);
}

// 22 bytes; the comment bytes announced by commentLength are the caller's to append.
void EndRecord::encode(std::string& out) const {
  put32(out, kEndSignature);
  put16(out, thisDisk);
  put16(out, centralDisk);
  put16(out, itemsHere);
  put16(out, itemsTotal);
  put32(out, centralSize);
  put32(out, centralOffset);
  put16(out, commentLength);
}

bool EndRecord::decode(const unsigned char* p) {
  if (get32(p) != kEndSignature) return false;
  thisDisk = get16(p + 4);
  centralDisk = get16(p + 6);
  itemsHere = get16(p + 8);
  itemsTotal = get16(p + 10);
  centralSize = get32(p + 12);
  centralOffset = get32(p + 16);
  commentLength = get16(p + 20);
  return true;
}

// Scans block headers in order and returns the first match.
bool findExtraBlock(const unsigned char* extra, std::size_t length, std::uint16_t id, const unsigned char** data,
                    std::size_t* size) {
  std::size_t p = 0;
  // Requiring a byte after the header means a zero-size block ending exactly at the field's end is
  // not found: with length 4 and one empty block, 4 < 4 fails and the result is false.
  while (p + 4 < length) {
    const std::uint16_t blockId = get16(extra + p);
    const std::size_t blockSize = get16(extra + p + 2);
    if (blockId == id) {
      // Bounded by the field as well as by the block's own size, so a block
      // that claims more than the field holds reads nothing foreign.
      const std::size_t room = length - (p + 4);
      *data = extra + p + 4;
      *size = blockSize < room ? blockSize : room;
      return true;
    }
    // An overstated blockSize pushes p past length, which ends the walk.
    p += 4 + blockSize;
  }
  return false;
}

// The flags byte is copied unchanged into both forms. With flags 0x07, the local data is 13 bytes
// (1 + 3 times 4) and the central data is 5 bytes.
void appendTimestampBlock(std::string& extra, const Timestamps& t, bool central) {
  std::string data;
  data.push_back(static_cast<char>(t.flags));
  if (t.flags & Timestamps::kModification) put32(data, static_cast<std::uint32_t>(t.modification));
  if (!central) {
    if (t.flags & Timestamps::kAccess) put32(data, static_cast<std::uint32_t>(t.access));
    if (t.flags & Timestamps::kCreation) put32(data, static_cast<std::uint32_t>(t.creation));
  }
  put16(extra, kExtraTimestamp);
  put16(extra, static_cast<std::uint32_t>(data.size()));
  extra += data;
}

// Empty data returns 0 and leaves *t untouched. Times not read keep their previous values, while
// t->flags still takes the stored byte.
unsigned char decodeTimestampBlock(const unsigned char* data, std::size_t size, Timestamps* t) {
  if (size < 1) return 0;
  t->flags = data[0];
  std::int32_t* const targets[3] = {&t->modification, &t->access, &t->creation};
  unsigned char read = 0;
  std::size_t q = 1;
  // Bit order matches targets[]. For example, flags 0x05 with size 5 reads the modification time
  // at q=1, then finds 5+4 > 5 for the creation time, so it returns 0x01.
  for (int bit = 0; bit < 3; ++bit) {
    if ((t->flags & (1u << bit)) == 0) continue;
    if (q + 4 > size) break;
    *targets[bit] = static_cast<std::int32_t>(get32(data + q));
    read |= static_cast<unsigned char>(1u << bit);
    q += 4;
  }
  return read;
}

void appendAesBlock(std::string& extra, const AesParams& a) {
  put16(extra, kExtraAes);
  put16(extra, AesParams::kDataSize);
  put16(extra, static_cast<std::uint32_t>(a.version));
  extra += "AE";
  extra.push_back(static_cast<char>(a.strength));
  put16(extra, a.method);
}

// The size check comes first, so reading data[2..6] stays inside the 7 bytes. All checks precede
// any assignment, which leaves *a unchanged on failure.
bool decodeAesBlock(const unsigned char* data, std::size_t size, AesParams* a) {
  if (size != AesParams::kDataSize || data[2] != 'A' || data[3] != 'E') return false;
  const int version = get16(data);
  const int strength = data[4];
  if (version != AesParams::kVersion1 && version != AesParams::kVersion2) return false;
  if (strength < 1 || strength > 3) return false;
  a->version = version;
  a->strength = strength;
  a->method = get16(data + 5);
  return true;
}

}  // namespace zip
}  // namespace zel

namespace zel {
namespace zip {

// 44 bytes follow the size field: kSize minus the 4-byte signature and the 8-byte size field
// itself.
void Zip64EndRecord::encode(std::string& out) const {
  put32(out, kZip64EndSignature);
  put64(out, kSize - 12);  // the record's size after this field
  put16(out, versionMadeBy);
  put16(out, versionNeeded);
  put32(out, thisDisk);
  put32(out, centralDisk);
  put64(out, itemsHere);
  put64(out, itemsTotal);
  put64(out, centralSize);
  put64(out, centralOffset);
}

// The size field at p+4 and any extensible data after byte 56 are skipped.
bool Zip64EndRecord::decode(const unsigned char* p) {
  if (get32(p) != kZip64EndSignature) return false;
  versionMadeBy = get16(p + 12);
  versionNeeded = get16(p + 14);
  thisDisk = get32(p + 16);
  centralDisk = get32(p + 20);
  itemsHere = get64(p + 24);
  itemsTotal = get64(p + 32);
  centralSize = get64(p + 40);
  centralOffset = get64(p + 48);
  return true;
}

void Zip64Locator::encode(std::string& out) const {
  put32(out, kZip64LocatorSignature);
  put32(out, endDisk);
  put64(out, endOffset);
  put32(out, totalDisks);
}

bool Zip64Locator::decode(const unsigned char* p) {
  if (get32(p) != kZip64LocatorSignature) return false;
  endDisk = get32(p + 4);
  endOffset = get64(p + 8);
  totalDisks = get32(p + 16);
  return true;
}

// The values are only widened: a field holding 0xFFFFFFFF stays so until applyZip64Block replaces
// it.
ItemSizes sizesFromFields(std::uint32_t uncompressed, std::uint32_t compressed, std::uint32_t offset) {
  ItemSizes s;
  s.uncompressed = uncompressed;
  s.compressed = compressed;
  s.offset = offset;
  return s;
}

// Sizes are unchanged when extra is null or holds no ZIP64 block. Each saturated field takes the
// next 8 bytes. For example, with uncompressed and offset saturated, uncompressed comes from
// data[0..8) and offset from data[8..16). A short block stops the loop, and the rest stay
// saturated.
void applyZip64Block(const unsigned char* extra, std::size_t length, ItemSizes* sizes) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (extra == nullptr || !findExtraBlock(extra, length, kExtraZip64, &data, &size)) return;
  std::size_t at = 0;
  for (std::uint64_t* field : {&sizes->uncompressed, &sizes->compressed, &sizes->offset}) {
    if (*field != kSaturated32) continue;
    if (at + 8 > size) return;
    *field = get64(data + at);
    at += 8;
  }
}

// The size is 8 per flag, so all three give 24. The reader takes values only for fields stored as
// 0xFFFFFFFF, so the flags must name exactly those fields, in this order.
void appendZip64Block(std::string& extra, const ItemSizes& sizes, bool uncompressed, bool compressed, bool offset) {
  put16(extra, kExtraZip64);
  put16(extra, 8u * ((uncompressed ? 1 : 0) + (compressed ? 1 : 0) + (offset ? 1 : 0)));
  if (uncompressed) put64(extra, sizes.uncompressed);
  if (compressed) put64(extra, sizes.compressed);
  if (offset) put64(extra, sizes.offset);
}

}  // namespace zip
}  // namespace zel
