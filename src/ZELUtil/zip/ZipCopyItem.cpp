// Copying an item from an archive being read into one being written, without
// decoding it (ZipCopyItem): how an archive is changed by writing a new one
// beside it from its old items and new ones.
//
// The local header, name, extra field and data go out byte for byte, so
// compressed, encrypted (traditional or AES) and ZIP64 items need neither a
// password nor a second compression. Only two things change: an item whose
// local header announces a data descriptor gets one written from its central
// entry (the form with a signature, 8-byte sizes where the local header has a
// ZIP64 block or the sizes need them), and its central entry gets the new
// position, moving into the entry's ZIP64 block when it no longer fits 32 bits.
#include <algorithm>
#include <cstring>

#include "zip/ZipReaderImpl.h"
#include "zip/ZipWriterImpl.h"

namespace zel {
namespace zip {

namespace {

constexpr std::size_t kCopyPiece = 256u << 10;

// The extra field less its ZIP64 blocks (a block cut by the field's end is
// kept as it is).
std::string withoutZip64(const unsigned char* extra, std::size_t length) {
  std::string out;
  std::size_t i = 0;
  while (i + 4 <= length) {
    const std::uint16_t id = static_cast<std::uint16_t>(extra[i] | (extra[i + 1] << 8));
    const std::size_t size = static_cast<std::size_t>(extra[i + 2] | (extra[i + 3] << 8));
    const std::size_t end = std::min(length, i + 4 + size);
    if (id != kExtraZip64) out.append(reinterpret_cast<const char*>(extra + i), end - i);
    i = end;
  }
  if (i < length) out.append(reinterpret_cast<const char*>(extra + i), length - i);
  return out;
}

// The central entry raw (as stored) with its local header offset set to
// offset. False when the entry cannot carry it (its extra field would pass
// 65535 bytes).
bool relocate(const std::string& raw, const ItemSizes& sizes, std::uint64_t offset, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  CentralHeader h;
  if (raw.size() < CentralHeader::kSize || !h.decode(p)) return false;
  if (h.localHeaderOffset != kSaturated32 && h.diskNumberStart != kSaturated16 && offset < kSaturated32) {
    // The usual case: the 32-bit field takes the new position.
    *out = raw;
    for (int k = 0; k < 4; ++k) (*out)[42 + k] = static_cast<char>((offset >> (8 * k)) & 0xFF);
    return true;
  }
  // The ZIP64 block is made again: the sizes the entry saturated, and the
  // offset whenever it was there or is needed now.
  const std::size_t nameAt = CentralHeader::kSize;
  const std::size_t extraAt = nameAt + h.nameLength;
  const std::size_t commentAt = extraAt + h.extraLength;
  std::string extra = withoutZip64(p + extraAt, h.extraLength);
  const bool wideUncompressed = h.uncompressedSize == kSaturated32;
  const bool wideCompressed = h.compressedSize == kSaturated32;
  const bool wideOffset = h.localHeaderOffset == kSaturated32 || offset >= kSaturated32;
  ItemSizes s = sizes;
  s.offset = offset;
  appendZip64Block(extra, s, wideUncompressed, wideCompressed, wideOffset);
  if (extra.size() > 0xFFFF) return false;
  h.localHeaderOffset = wideOffset ? kSaturated32 : static_cast<std::uint32_t>(offset);
  h.diskNumberStart = 0;
  h.extraLength = static_cast<std::uint16_t>(extra.size());
  h.versionNeeded = std::max(h.versionNeeded, kVersionNeededZip64);
  out->clear();
  h.encode(*out);
  out->append(raw, nameAt, h.nameLength);
  out->append(extra);
  out->append(raw, commentAt, std::string::npos);
  return true;
}

}  // namespace

unsigned long ZipReader::rawItem(int index, RawItem* raw) {
  closePiecewise();
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  if (!moveTo(index)) return ZIPRES_CORRUPT;
  const CentralCursor& e = cursor_;
  const unsigned char* central = readCentral(cursorPos_, static_cast<std::size_t>(e.totalSize()));
  if (central == nullptr) return ZIPRES_CORRUPT;
  raw->central.assign(reinterpret_cast<const char*>(central), static_cast<std::size_t>(e.totalSize()));
  raw->sizes = e.sizes;
  raw->crc32 = e.crc32;
  raw->localPos = bias_ + e.sizes.offset;

  // The local header must be this item's: same method, same name.
  unsigned char head[LocalHeader::kSize];
  LocalHeader local;
  if (!src_->readExact(raw->localPos, head, sizeof head) || !local.decode(head)) return ZIPRES_CORRUPT;
  if (local.method != e.method || local.nameLength != e.nameLength) return ZIPRES_CORRUPT;
  std::vector<unsigned char> rest(static_cast<std::size_t>(local.nameLength) + local.extraLength);
  if (!rest.empty() && !src_->readExact(raw->localPos + LocalHeader::kSize, rest.data(), rest.size())) {
    return ZIPRES_CORRUPT;
  }
  if (std::memcmp(rest.data(), cursorName_.data(), cursorName_.size()) != 0) return ZIPRES_CORRUPT;
  const unsigned char* block = nullptr;
  std::size_t blockSize = 0;
  raw->zip64Local =
      findExtraBlock(rest.data() + local.nameLength, local.extraLength, kExtraZip64, &block, &blockSize);
  raw->descriptor = (local.flags & kFlagDescriptor) != 0;
  raw->localSize = LocalHeader::kSize + rest.size();
  const std::uint64_t end = e.sizes.offset + raw->localSize + e.sizes.compressed;
  if (end < e.sizes.offset || !extentIsOwn(e.sizes.offset, end)) return ZIPRES_CORRUPT;
  return ZIPRES_SUCCESS;
}

unsigned long ZipWriter::copyItem(ZipReader& from, int index) {
  if (out_->error() != 0) return ZIPRES_PREVIOUS_ERROR;
  if (finished_) return ZIPRES_ENDED;
  ZipReader::RawItem raw;
  const unsigned long checked = from.rawItem(index, &raw);
  if (checked != ZIPRES_SUCCESS) return checked;

  const std::uint64_t offset = out_->baseOffset() + written_;
  ItemRecord rec;
  if (!relocate(raw.central, raw.sizes, offset, &rec.central)) return ZIPRES_CORRUPT;

  // Header and data in pieces, straight from the source.
  if (copyBuffer_.empty()) copyBuffer_.resize(kCopyPiece);
  std::uint64_t left = raw.localSize + raw.sizes.compressed;
  std::uint64_t pos = raw.localPos;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, copyBuffer_.size()));
    if (!from.readRaw(pos, copyBuffer_.data(), n)) return ZIPRES_READ_FILE;
    const std::size_t put = out_->write(copyBuffer_.data(), n);
    written_ += put;
    if (put != n) return out_->error() != 0 ? out_->error() : ZIPRES_WRITE_FILE;
    pos += n;
    left -= n;
  }
  if (raw.descriptor) {
    std::string d;
    put32(d, kDescriptorSignature);
    put32(d, raw.crc32);
    if (raw.zip64Local || raw.sizes.compressed >= kSaturated32 || raw.sizes.uncompressed >= kSaturated32) {
      put64(d, raw.sizes.compressed);
      put64(d, raw.sizes.uncompressed);
    } else {
      put32(d, static_cast<std::uint32_t>(raw.sizes.compressed));
      put32(d, static_cast<std::uint32_t>(raw.sizes.uncompressed));
    }
    if (!emit(d)) return out_->error() != 0 ? out_->error() : ZIPRES_WRITE_FILE;
  }
  if (out_->error() != 0) return out_->error();
  items_.push_back(std::move(rec));
  return ZIPRES_SUCCESS;
}

}  // namespace zip
}  // namespace zel
