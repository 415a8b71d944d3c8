// The ZIP reader: opening an archive from a file, memory or a handle, finding
// its end record, walking the central directory with a cursor, describing
// items (names, attributes, times) and finding them by name.
#include "zip/ZipReaderImpl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/text/utf.h"
#include "common/time/filetime.h"
#include "os/dirs.h"
#include "os/file.h"
#include "zip/ZipHandleImpl.h"
#include "zip/ZipMethods.h"

namespace zel {
namespace zip {

namespace {

constexpr std::size_t kCentralWindow = 16384;
constexpr std::size_t kNameUnits = sizeof(ZIPENTRY::name) / sizeof(ZIPENTRY::name[0]);
// Names of this many UTF-8 bytes or more are never found by name.
constexpr std::size_t kFindNameLimit = 256;

FILETIME toFILETIME(filetime::FileTime ft) {
  FILETIME out;
  out.dwLowDateTime = static_cast<unsigned int>(ft & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<unsigned int>(ft >> 32);
  return out;
}

// The DOS date and time (date in the high half) of an item, taken as local
// time, as a UTC FILETIME; 0 for fields that name no real moment.
filetime::FileTime dosToFileTime(std::uint32_t dosDateTime) {
  const filetime::SystemTime st = filetime::dosToSystemTime(static_cast<std::uint16_t>(dosDateTime >> 16),
                                                            static_cast<std::uint16_t>(dosDateTime & 0xFFFF));
  filetime::FileTime local = 0;
  if (!filetime::systemTimeToFileTime(st, local)) return 0;
  return filetime::localFileTimeToFileTime(local);
}

bool isSeparator(unsigned short c) { return c == '\\' || c == '/'; }

// Every central entry takes at least its fixed header: a count the central
// directory's size cannot hold is a forged one, and callers size lists by it.
bool countFits(std::uint64_t count, std::uint64_t centralSize) {
  return count <= centralSize / CentralHeader::kSize;
}

bool isDriveLetter(unsigned short c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

unsigned char foldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

bool sameName(const std::string& a, const std::string& b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// ---- names, attributes, times ---------------------------------------------

text::U16String cleanItemName(const text::U16String& name) {
  // The rules only ever drop a prefix, so the work is done by moving a start
  // index; the climbing sequences are located once, which keeps a long hostile
  // name linear to clean.
  static const char* const kClimbs[4] = {"\\..\\", "\\../", "/../", "/..\\"};
  std::vector<std::size_t> found[4];
  for (int k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
      if (name[i] == kClimbs[k][0] && name[i + 1] == '.' && name[i + 2] == '.' && name[i + 3] == kClimbs[k][3]) {
        found[k].push_back(i);
      }
    }
  }
  std::size_t next[4] = {0, 0, 0, 0};
  const std::size_t n = name.size();
  std::size_t s = 0;
  for (;;) {
    if (s + 1 < n && isDriveLetter(name[s]) && name[s + 1] == ':') {
      s += 2;
      continue;
    }
    if (s < n && isSeparator(name[s])) {
      s += 1;
      continue;
    }
    if (s + 1 < n && name[s] == '.' && name[s + 1] == '.' && (s + 2 == n || isSeparator(name[s + 2]))) {
      s = s + 2 == n ? n : s + 3;
      continue;
    }
    bool climbed = false;
    for (int k = 0; k < 4 && !climbed; ++k) {
      while (next[k] < found[k].size() && found[k][next[k]] < s) ++next[k];
      if (next[k] < found[k].size()) {
        s = found[k][next[k]] + 4;
        climbed = true;
      }
    }
    if (!climbed) break;
  }
  return name.substr(s);
}

std::uint32_t itemAttributes(std::uint16_t versionMadeBy, std::uint32_t a) {
  const unsigned host = versionMadeBy >> 8;
  std::uint32_t out = 0;
  if (host == 0 || host == 7 || host == 11 || host == 14) {
    // MS-DOS, Macintosh, NTFS and VFAT keep the Windows bits in the low byte.
    out = a & (os::kAttrReadOnly | os::kAttrHidden | os::kAttrSystem |
               os::kAttrDirectory | os::kAttrArchive);
  } else {
    // Unix-like hosts keep the mode in the high half: read-only when the owner
    // cannot write (S_IWUSR), a directory by S_IFDIR.
    out = os::kAttrArchive;
    if ((a & 0x00800000u) == 0) out |= os::kAttrReadOnly;
    if ((a & 0x40000000u) != 0) out |= os::kAttrDirectory;
  }
  return out;
}

namespace {

template <typename Entry>
void readTimesInto(const unsigned char* extra, std::size_t length, Entry& entry) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!findExtraBlock(extra, length, kExtraTimestamp, &data, &size)) return;
  Timestamps t;
  const unsigned char read = decodeTimestampBlock(data, size, &t);
  if (read & Timestamps::kModification) entry.writeTime = toFILETIME(filetime::unixToFileTime(t.modification));
  if (read & Timestamps::kAccess) entry.accessTime = toFILETIME(filetime::unixToFileTime(t.access));
  if (read & Timestamps::kCreation) entry.creationTime = toFILETIME(filetime::unixToFileTime(t.creation));
}

}  // namespace

void readExtendedTimes(const unsigned char* extra, std::size_t length, ZIPENTRY& entry) {
  readTimesInto(extra, length, entry);
}

void readExtendedTimes(const unsigned char* extra, std::size_t length, ZIPENTRY64& entry) {
  readTimesInto(extra, length, entry);
}

// ---- opening ----------------------------------------------------------------

unsigned long ZipReader::open(std::unique_ptr<ZipSource> src, const char* password,
                              std::unique_ptr<ZipReader>* out) {
  std::unique_ptr<ZipReader> r(new ZipReader());
  if (password != nullptr) {
    r->password_ = password;
    r->hasPassword_ = true;
  }
  r->src_ = std::move(src);
  r->setBaseDir(text::bytesToUtf16(os::currentDirectory()).c_str());
  if (!r->locateEndRecord()) return ZIPRES_OPEN_FILE;
  // An end record that miscounts the directory would hide items (or invent
  // them): the archive is refused before anything of it is used.
  if (!r->checkDirectory()) return ZIPRES_CORRUPT;
  r->cursorIndex_ = 0;
  r->cursorPos_ = r->centralOffset_;
  r->cursorOk_ = r->count_ > 0 && r->readCursorEntry();
  *out = std::move(r);
  return ZIPRES_SUCCESS;
}

ZipReader::~ZipReader() {
  setHeldFolderModes();
  dropReadyFolder();
  dropFolderChain();
}

bool ZipReader::locateEndRecord() {
  const std::uint64_t size = src_->size();
  const std::uint64_t start = src_->start();
  const std::uint64_t maxBack = std::min<std::uint64_t>(size, kMaxEndRecordDistance);
  unsigned char block[1028];
  bool found = false;
  std::uint64_t foundPos = 0;
  // Blocks of 1024 bytes walked from the end, each read with the first 4
  // bytes of the block after it, so a signature across a boundary is seen.
  for (std::uint64_t back = 4; back < maxBack && !found;) {
    back = std::min<std::uint64_t>(back + 1024, maxBack);
    const std::uint64_t readPos = size - back;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1028, size - readPos));
    if (!src_->readExact(start + readPos, block, n)) return false;
    for (std::size_t i = n - 3; i-- > 0;) {
      if (get32(block + i) == kEndSignature) {
        found = true;
        foundPos = readPos + i;
        break;
      }
    }
  }
  if (!found) return false;
  unsigned char rec[EndRecord::kSize];
  EndRecord end;
  if (!src_->readExact(start + foundPos, rec, sizeof rec) || !end.decode(rec)) return false;
  if (foundPos >= Zip64Locator::kSize && locateZip64End(start + foundPos - Zip64Locator::kSize)) return true;
  if (end.thisDisk != 0 || end.centralDisk != 0 || end.itemsHere != end.itemsTotal) return false;
  const std::uint64_t recordPos = start + foundPos;
  const std::uint64_t centralEnd = static_cast<std::uint64_t>(end.centralOffset) + end.centralSize;
  if (recordPos < centralEnd || !countFits(end.itemsTotal, end.centralSize)) return false;
  bias_ = recordPos - centralEnd;
  count_ = end.itemsTotal;
  centralOffset_ = end.centralOffset;
  centralSize_ = end.centralSize;
  return true;
}

bool ZipReader::checkDirectory() {
  std::vector<std::uint64_t> starts;  // of every kEntryStride-th entry, as entryPos_ keeps them
  std::uint64_t found = 0;
  std::uint64_t pos = centralOffset_;
  const std::uint64_t end = centralOffset_ + centralSize_;
  CentralHeader h;
  while (pos < end) {
    const unsigned char* p = readCentral(pos, CentralHeader::kSize);
    if (p == nullptr || !h.decode(p) || h.totalSize() > end - pos) return false;
    // Items are numbered by int.
    if (found == 0x7FFFFFFF) return false;
    if (found % kEntryStride == 0) starts.push_back(pos);
    ++found;
    pos += h.totalSize();
  }
  if (found != count_) {
    // The one miscount real writers make: more than 65535 items counted in
    // the end record's 16-bit field without a ZIP64 record, so the count
    // wraps. The entries found then still fill the directory exactly.
    const bool wrapped = !zip64End_ && found > 0xFFFF && (found & 0xFFFF) == count_;
    if (!wrapped) return false;
    count_ = static_cast<std::uint32_t>(found);
  }
  entryPos_ = std::move(starts);
  return true;
}

// ---- the central directory cursor ------------------------------------------

const unsigned char* ZipReader::readCentral(std::uint64_t pos, std::size_t n) {
  if (pos < windowPos_ || pos + n > windowPos_ + window_.size()) {
    window_.resize(std::max(n, kCentralWindow));
    const long long got = src_->read(bias_ + pos, window_.data(), window_.size());
    windowPos_ = pos;
    window_.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    if (window_.size() < n) return nullptr;
  }
  return window_.data() + (pos - windowPos_);
}

bool ZipReader::locateZip64End(std::uint64_t locatorPos) {
  unsigned char buf[Zip64EndRecord::kSize];
  Zip64Locator locator;
  if (!src_->readExact(locatorPos, buf, Zip64Locator::kSize) || !locator.decode(buf)) return false;
  if (locator.endDisk != 0 || locator.totalDisks > 1) return false;
  // The ZIP64 end record normally sits right before its locator; where it
  // does not (extensible data after it), the locator's offset finds it in an
  // archive that does not follow other data.
  Zip64EndRecord end;
  std::uint64_t endPos = locatorPos >= Zip64EndRecord::kSize ? locatorPos - Zip64EndRecord::kSize : 0;
  if (locatorPos < Zip64EndRecord::kSize || !src_->readExact(endPos, buf, sizeof buf) || !end.decode(buf)) {
    endPos = src_->start() + locator.endOffset;
    if (!src_->readExact(endPos, buf, sizeof buf) || !end.decode(buf)) return false;
  }
  if (end.thisDisk != 0 || end.centralDisk != 0 || end.itemsHere != end.itemsTotal) return false;
  // Items are numbered by int.
  if (end.itemsTotal > 0x7FFFFFFF) return false;
  if (end.centralOffset > endPos || end.centralSize > endPos - end.centralOffset) return false;
  if (!countFits(end.itemsTotal, end.centralSize)) return false;
  bias_ = endPos - (end.centralOffset + end.centralSize);
  zip64End_ = true;
  count_ = static_cast<std::uint32_t>(end.itemsTotal);
  centralOffset_ = end.centralOffset;
  centralSize_ = end.centralSize;
  return true;
}

ItemSizes ZipReader::centralSizes(std::uint64_t pos, const CentralHeader& h) {
  ItemSizes sizes = sizesFromFields(h.uncompressedSize, h.compressedSize, h.localHeaderOffset);
  if (sizes.wide()) {
    // Saturated fields: the true values are in the ZIP64 block of the extra field.
    const unsigned char* extra = readCentral(pos + CentralHeader::kSize + h.nameLength, h.extraLength);
    if (extra != nullptr) applyZip64Block(extra, h.extraLength, &sizes);
  }
  return sizes;
}

bool ZipReader::readCursorEntry() {
  const unsigned char* h = readCentral(cursorPos_, CentralHeader::kSize);
  if (h == nullptr || !cursor_.decode(h)) return false;
  const unsigned char* name = readCentral(cursorPos_ + CentralHeader::kSize, cursor_.nameLength);
  if (name == nullptr) return false;
  cursorName_.assign(reinterpret_cast<const char*>(name), cursor_.nameLength);
  // An AES item names its real method in its extra field; without a valid
  // block there the item cannot be read, which checkLocalHeader reports.
  cursorAes_ = AesParams();
  if (cursor_.method == kMethodAes) {
    const unsigned char* extra =
        readCentral(cursorPos_ + CentralHeader::kSize + cursor_.nameLength, cursor_.extraLength);
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (extra != nullptr && findExtraBlock(extra, cursor_.extraLength, kExtraAes, &data, &size)) {
      decodeAesBlock(data, size, &cursorAes_);
    }
  }
  cursor_.sizes = centralSizes(cursorPos_, cursor_);
  return true;
}

bool ZipReader::moveTo(int index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return false;
  // Start from the nearest remembered entry at or below index, so that
  // visiting items in any order costs at most kEntryStride steps beyond one
  // step per new entry, however often the cursor is put back.
  if (entryPos_.empty()) entryPos_.push_back(centralOffset_);
  const std::size_t nearest =
      std::min(static_cast<std::size_t>(index) / kEntryStride, entryPos_.size() - 1) * kEntryStride;
  if (index < cursorIndex_ || static_cast<int>(nearest) > cursorIndex_) {
    cursorIndex_ = static_cast<int>(nearest);
    cursorPos_ = entryPos_[nearest / kEntryStride];
    cursorOk_ = readCursorEntry();
  }
  // A bad entry stops the walk where it is: the cursor never passes it, so
  // every later move fails at once instead of reading garbage or looping.
  while (cursorOk_ && cursorIndex_ < index) {
    cursorPos_ += cursor_.totalSize();
    ++cursorIndex_;
    cursorOk_ = readCursorEntry();
    if (cursorOk_ && static_cast<std::size_t>(cursorIndex_) == entryPos_.size() * kEntryStride) {
      entryPos_.push_back(cursorPos_);
    }
  }
  return cursorOk_ && cursorIndex_ == index;
}

const unsigned char* ZipReader::readLocal(std::uint64_t at, std::size_t n, long long* got) {
  // Items usually follow one another in the archive, so a window read at one
  // local header tends to hold the next few headers as well.
  constexpr std::size_t kLocalWindow = 8u << 10;
  if (at < localPos_ || at - localPos_ >= localLength_ || localLength_ - (at - localPos_) < n) {
    const std::size_t size = std::max(n, kLocalWindow);
    if (localWindow_.size() < size) localWindow_.resize(size);
    const long long r = src_->read(at, localWindow_.data(), size);
    localPos_ = at;
    localLength_ = r < 0 ? 0 : static_cast<std::size_t>(r);
    if (r < 0) return nullptr;
  }
  const std::size_t off = static_cast<std::size_t>(at - localPos_);
  *got = static_cast<long long>(std::min(n, localLength_ - off));
  return localWindow_.data() + off;
}

ZipReader::LocalCheck ZipReader::checkLocalHeader(const CentralCursor& e, const std::string& name,
                                                  LocalLayout* layout) {
  const std::uint64_t at = bias_ + e.sizes.offset;
  // Local names and extra fields usually match the central ones in length;
  // a little slack covers writers whose local extra field is longer.
  const std::size_t want = LocalHeader::kSize + e.nameLength + e.extraLength + 64;
  long long got = 0;
  const unsigned char* h = readLocal(at, want, &got);
  if (h == nullptr || got < static_cast<long long>(LocalHeader::kSize)) return LocalCheck::Bad;
  LocalHeader local;
  if (!local.decode(h)) return LocalCheck::Bad;
  if (local.method != e.method) return LocalCheck::Bad;
  // The central entry's AES block tells the real method of an AES item.
  const std::uint16_t realMethod = local.method == kMethodAes ? cursorAes_.method : local.method;
  if (local.method == kMethodAes && cursorAes_.strength == 0) return LocalCheck::Bad;
  if (realMethod != kMethodStored && realMethod != kMethodDeflated && !isExtraMethod(realMethod)) {
    return LocalCheck::Bad;
  }
  if (local.nameLength != e.nameLength) return LocalCheck::Bad;
  // The local name must be the central one: an item whose local header
  // names something else is another item's header reused.
  if (static_cast<std::size_t>(got) < LocalHeader::kSize + local.nameLength ||
      std::memcmp(h + LocalHeader::kSize, name.data(), name.size()) != 0) {
    return LocalCheck::NameMismatch;
  }
  layout->extraPos = at + LocalHeader::kSize + local.nameLength;
  layout->extraLength = local.extraLength;
  layout->dataPos = layout->extraPos + local.extraLength;
  const std::size_t extraEnd = LocalHeader::kSize + local.nameLength + local.extraLength;
  layout->extra = extraEnd <= static_cast<std::size_t>(got) ? h + LocalHeader::kSize + local.nameLength : nullptr;
  if ((local.flags & kFlagDescriptor) == 0) {
    ItemSizes sizes = sizesFromFields(local.uncompressedSize, local.compressedSize, 0);
    if (sizes.wide()) {
      // A local ZIP64 block carries both sizes.
      std::vector<unsigned char> extra;
      const unsigned char* p = layout->extra;
      if (p == nullptr) {
        extra.resize(local.extraLength);
        if (!src_->readExact(layout->extraPos, extra.data(), extra.size())) return LocalCheck::Bad;
        p = extra.data();
      }
      applyZip64Block(p, local.extraLength, &sizes);
    }
    if (local.crc32 != e.crc32 || sizes.compressed != e.sizes.compressed ||
        sizes.uncompressed != e.sizes.uncompressed) {
      return LocalCheck::Bad;
    }
  }
  return LocalCheck::Ok;
}

bool ZipReader::extentIsOwn(std::uint64_t start, std::uint64_t end) {
  const std::uint64_t centralEnd = centralOffset_ + centralSize_;
  if (start < centralEnd && end > centralOffset_) return false;
  if (!extentsReady_) {
    // One walk of the directory, apart from the cursor. A walk cut short by a
    // bad entry covers every item that can be reached at all.
    std::uint64_t pos = centralOffset_;
    CentralHeader h;
    extents_.reserve(count_);  // the open checked the count against the directory's size
    for (std::uint32_t i = 0; i < count_; ++i) {
      const unsigned char* p = readCentral(pos, CentralHeader::kSize);
      if (p == nullptr || !h.decode(p)) break;
      const ItemSizes sizes = centralSizes(pos, h);
      const std::uint64_t at = sizes.offset;
      extents_.push_back({at, at + LocalHeader::kSize + h.nameLength + sizes.compressed});
      pos += h.totalSize();
    }
    std::sort(extents_.begin(), extents_.end(),
              [](const Extent& a, const Extent& b) { return a.start < b.start; });
    // Each least end becomes the greatest least end of the extents before it.
    std::uint64_t reach = 0;
    for (Extent& x : extents_) {
      const std::uint64_t end = x.end;
      x.end = reach;
      reach = std::max(reach, end);
    }
    extentsReady_ = true;
  }
  // Exactly one item (this one) may start inside [start, end), and no item
  // that starts before it may reach into it. Whatever the extra fields hold,
  // two items that pass this never share a byte.
  const auto first = std::lower_bound(extents_.begin(), extents_.end(), start,
                                      [](const Extent& x, std::uint64_t v) { return x.start < v; });
  const auto last = std::lower_bound(first, extents_.end(), end,
                                     [](const Extent& x, std::uint64_t v) { return x.start < v; });
  if (last - first != 1) return false;
  return first->end <= start;
}

// ---- describing items ------------------------------------------------------

ZipReader::Describe ZipReader::describe(int index, ZIPENTRY64* entry) {
  if (!moveTo(index)) return Describe::Unreachable;
  const CentralCursor& e = cursor_;
  std::memset(entry, 0, sizeof *entry);
  entry->index = index;
  // A cleaned name that does not fit the entry is left out rather than cut,
  // since a cut name is another path; so is one that cannot be decoded.
  text::U16String name;
  const bool decoded = itemName(&name);
  const bool nameFits = name.size() < kNameUnits;
  if (nameFits) std::copy(name.begin(), name.end(), entry->name);
  entry->attributes = itemAttributes(e.versionMadeBy, e.externalAttributes);
  // Java and MS-DOS tools mark folders by the final '/' alone.
  if (!cursorName_.empty() && cursorName_.back() == '/') entry->attributes |= os::kAttrDirectory;
  entry->compressedSize = e.sizes.compressed;
  entry->uncompressedSize = e.sizes.uncompressed;
  const FILETIME dos = toFILETIME(dosToFileTime(e.dosDateTime));
  entry->accessTime = entry->creationTime = entry->writeTime = dos;

  LocalLayout layout;
  if (checkLocalHeader(e, cursorName_, &layout) != LocalCheck::Ok) return Describe::BadLocal;
  if (layout.extraLength > 0) {
    if (layout.extra != nullptr) {
      readExtendedTimes(layout.extra, layout.extraLength, *entry);
    } else {
      std::vector<unsigned char> extra(layout.extraLength);
      if (!src_->readExact(layout.extraPos, extra.data(), extra.size())) return Describe::BadExtra;
      readExtendedTimes(extra.data(), extra.size(), *entry);
    }
  }
  layout.extra = nullptr;
  layout_ = layout;
  layoutIndex_ = index;
  return !decoded ? Describe::BadName : nameFits ? Describe::Ok : Describe::LongName;
}

void ZipReader::closePiecewise() {
  if (openItem_ >= 0) {
    stream_.end();
    openItem_ = -1;
  }
}

unsigned long ZipReader::getItem(int index, ZIPENTRY* entry) {
  if (index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= count_)) return ZIPRES_BAD_ARGUMENTS;
  ZIPENTRY64 wide{};
  unsigned long r = getItem64(index, &wide);
  entry->index = wide.index;
  std::memcpy(entry->name, wide.name, sizeof entry->name);
  entry->attributes = wide.attributes;
  entry->accessTime = wide.accessTime;
  entry->creationTime = wide.creationTime;
  entry->writeTime = wide.writeTime;
  if (wide.compressedSize > 0xFFFFFFFFull || wide.uncompressedSize > 0xFFFFFFFFull) {
    // The 32-bit fields cannot tell the size: the caller learns so, once.
    entry->compressedSize = entry->uncompressedSize = 0xFFFFFFFFu;
    if (r == ZIPRES_SUCCESS) r = ZIPRES_TOO_LARGE;
  } else {
    entry->compressedSize = static_cast<unsigned int>(wide.compressedSize);
    entry->uncompressedSize = static_cast<unsigned int>(wide.uncompressedSize);
  }
  return r;
}

unsigned long ZipReader::getItem64(int index, ZIPENTRY64* entry) {
  if (index < -1 || (index >= 0 && static_cast<std::uint32_t>(index) >= count_)) return ZIPRES_BAD_ARGUMENTS;
  closePiecewise();
  if (index == -1) {
    std::memset(entry, 0, sizeof *entry);
    entry->index = static_cast<int>(count_);
    return ZIPRES_SUCCESS;
  }
  if (index == lastIndex_) {
    *entry = last_;
    return ZIPRES_SUCCESS;
  }
  switch (describe(index, entry)) {
    case Describe::Ok:
      break;
    case Describe::BadExtra:
      return ZIPRES_READ_FILE;
    case Describe::LongName:
      return ZIPRES_CORRUPT;
    default:
      return ZIPRES_CORRUPT;
  }
  last_ = *entry;
  lastIndex_ = index;
  return ZIPRES_SUCCESS;
}

unsigned long ZipReader::findItem(const unsigned short* name, bool ignoreCase, int* index, ZIPENTRY* entry) {
  const std::string wanted = text::utf16ToUtf8(name);
  int found = -1;
  bool walkFailed = false;
  if (wanted.size() < kFindNameLimit) {
    const int savedIndex = cursorIndex_;
    const std::uint64_t savedPos = cursorPos_;
    const bool savedOk = cursorOk_;
    const CentralCursor saved = cursor_;
    const std::string savedName = cursorName_;
    for (std::uint32_t i = 0; i < count_; ++i) {
      if (!moveTo(static_cast<int>(i))) {
        walkFailed = true;
        break;
      }
      if (sameName(cursorName_, wanted, ignoreCase)) {
        found = static_cast<int>(i);
        break;
      }
    }
    if (found < 0) {
      cursorIndex_ = savedIndex;
      cursorPos_ = savedPos;
      cursorOk_ = savedOk;
      cursor_ = saved;
      cursorName_ = savedName;
    }
  }
  if (found < 0) {
    if (index != nullptr) *index = -1;
    if (entry != nullptr) {
      std::memset(entry, 0, sizeof *entry);
      entry->index = -1;
    }
    return walkFailed ? ZIPRES_CORRUPT : ZIPRES_NOT_FOUND;
  }
  closePiecewise();
  if (index != nullptr) *index = found;
  return entry != nullptr ? getItem(found, entry) : ZIPRES_SUCCESS;
}

unsigned long ZipReader::itemMethod(int index, int* method, bool* encrypted) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  const int savedIndex = cursorIndex_;
  const std::uint64_t savedPos = cursorPos_;
  const bool savedOk = cursorOk_;
  const CentralCursor saved = cursor_;
  const std::string savedName = cursorName_;
  const AesParams savedAes = cursorAes_;
  const bool reached = moveTo(index);
  if (reached) {
    if (method != nullptr) *method = cursorAes_.strength != 0 ? cursorAes_.method : cursor_.method;
    if (encrypted != nullptr) *encrypted = (cursor_.flags & kFlagEncrypted) != 0;
  }
  cursorIndex_ = savedIndex;
  cursorPos_ = savedPos;
  cursorOk_ = savedOk;
  cursor_ = saved;
  cursorName_ = savedName;
  cursorAes_ = savedAes;
  return reached ? ZIPRES_SUCCESS : ZIPRES_CORRUPT;
}

void ZipReader::setBaseDir(const unsigned short* dir) {
  dropReadyFolder();
  dropFolderChain();
  baseDir_ = dir;
  // An empty base means the process's current directory: relative paths are
  // then used as they are, never turned into paths from the root.
  if (!baseDir_.empty() && !isSeparator(baseDir_.back())) baseDir_.push_back('/');
}

}  // namespace zip
}  // namespace zel

