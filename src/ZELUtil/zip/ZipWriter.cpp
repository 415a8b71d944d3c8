// The ZIP writer: the add sequence, finishing, and the exported functions of
// the writer half.
//
// An item is written in one pass: local header (with provisional sizes), the
// encryption header when encrypted (AES: salt and password verifier), the
// data (AES: followed by its authentication code), then either the local
// header again with the final values (seekable output, no encryption) or a
// data descriptor. Its central directory record waits in memory until finish().
// Record layouts are in ZipFormat, the output kinds in ZipOutput, the data
// phase in ZipData.
#include "zip/ZipWriterImpl.h"

#include <algorithm>
#include <cstring>

#include "common/text/utf.h"
#include "common/time/filetime.h"
#include "crypto/random.h"
#include "os/dirs.h"
#include "os/file.h"
#include "zip/ExecutableImage.h"
#include "zip/ZipHandleImpl.h"

namespace zel {
namespace zip {

namespace {

// Names are held in buffers of this many units (UTF-16) or bytes (UTF-8),
// terminator included; longer names are refused.
constexpr std::size_t kNameLimit = 260;

constexpr unsigned char kAllTimes = Timestamps::kModification | Timestamps::kAccess | Timestamps::kCreation;

std::int32_t unixSeconds(filetime::FileTime ft) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(filetime::fileTimeToUnix(ft))));
}

std::uint32_t dosDateTimeOf(const filetime::SystemTime& st) {
  return (static_cast<std::uint32_t>(filetime::dosDate(st)) << 16) | filetime::dosTime(st);
}

// Times of a file or seekable handle: the DOS fields hold the last-write time
// on the local clock, as every item's DOS fields do and as every reader of
// the format takes them; the timestamp block holds the real (UTC) Unix
// seconds of all three times.
void setTimesFromFile(ItemRecord& rec, const os::FileInfo& info) {
  filetime::SystemTime st;
  const filetime::FileTime local = filetime::fileTimeToLocalFileTime(filetime::fileTimeOf(info.writeTime));
  if (!filetime::fileTimeToSystemTime(local, st)) st = filetime::SystemTime();
  rec.dosDateTime = dosDateTimeOf(st);
  rec.times.flags = kAllTimes;
  rec.times.modification = unixSeconds(filetime::fileTimeOf(info.writeTime));
  rec.times.access = unixSeconds(filetime::fileTimeOf(info.accessTime));
  rec.times.creation = unixSeconds(filetime::fileTimeOf(info.creationTime));
}

// Times of sources without a file: the DOS fields from the local clock, the
// Unix seconds (which are UTC by definition) from the current time.
void setTimesFromNow(ItemRecord& rec) {
  rec.dosDateTime = dosDateTimeOf(filetime::currentLocalTime());
  rec.times.flags = kAllTimes;
  rec.times.modification = rec.times.access = rec.times.creation = unixSeconds(filetime::currentFileTime());
}

// External attributes as Unix archivers record them: the mode in the high
// half, and in the low byte the directory and read-only bits of MS-DOS.
std::uint32_t unixAttributes(std::uint32_t mode) {
  std::uint32_t a = mode << 16;
  if ((mode & 0170000u) == 0040000u) a |= os::kAttrDirectory;
  if ((mode & 0200u) == 0) a |= os::kAttrReadOnly;
  return a;
}

std::uint32_t externalAttributes(const os::FileInfo& info, bool executable) {
  std::uint32_t a = info.attributes & 0x37;
  a |= info.directory ? kAttrUnixDirectory : kAttrUnixFile;
  a |= kAttrOwnerRead;
  if ((info.attributes & os::kAttrReadOnly) == 0) a |= kAttrOwnerWrite;
  if (executable) a |= kAttrOwnerExecute;
  return a;
}

// How an item's data is compressed: an AES item's headers say 99 and its AES
// block the real method.
std::uint16_t dataMethod(const ItemRecord& r) { return r.aes.strength != 0 ? r.aes.method : r.method; }

// The local header of r with its name and extra field.
// A size or offset as a 32-bit field: saturated when it does not fit, the
// true value then going into a ZIP64 block.
std::uint32_t field32(std::uint64_t v) { return v > kMaxField32 ? kSaturated32 : static_cast<std::uint32_t>(v); }

std::string localHeaderBytes(const ItemRecord& r) {
  std::string extra;
  appendTimestampBlock(extra, r.times, false);
  if (r.aes.strength != 0) appendAesBlock(extra, r.aes);
  LocalHeader h;
  h.versionNeeded = r.versionNeeded;
  h.flags = r.localFlags;
  h.method = r.method;
  h.dosDateTime = r.dosDateTime;
  h.crc32 = r.crc32;
  h.compressedSize = static_cast<std::uint32_t>(r.compressedSize);
  h.uncompressedSize = static_cast<std::uint32_t>(r.uncompressedSize);
  if (r.zip64Local) {
    // Both sizes in the block, the fields saturated, as the format asks of a
    // local header; the block's size is the same before and after the data.
    h.versionNeeded = kVersionNeededZip64;
    h.compressedSize = h.uncompressedSize = kSaturated32;
    ItemSizes sizes;
    sizes.uncompressed = r.uncompressedSize == kSaturated32 ? 0 : r.uncompressedSize;
    sizes.compressed = r.compressedSize;
    appendZip64Block(extra, sizes, true, true, false);
  }
  h.nameLength = static_cast<std::uint16_t>(r.name.size());
  h.extraLength = static_cast<std::uint16_t>(extra.size());
  std::string out;
  out.reserve(LocalHeader::kSize + r.name.size() + extra.size());
  h.encode(out);
  out += r.name;
  out += extra;
  return out;
}

// The data descriptor of r: with 8-byte sizes when its local header has a
// ZIP64 block or the sizes do not fit 32 bits, else the classic 16 bytes.
std::string descriptorBytes(const ItemRecord& r) {
  std::string bytes;
  if (r.zip64Local || r.compressedSize > kMaxField32 || r.uncompressedSize > kMaxField32) {
    put32(bytes, kDescriptorSignature);
    put32(bytes, r.crc32);
    put64(bytes, r.compressedSize);
    put64(bytes, r.uncompressedSize);
    return bytes;
  }
  DataDescriptor d;
  d.crc32 = r.crc32;
  d.compressedSize = static_cast<std::uint32_t>(r.compressedSize);
  d.uncompressedSize = static_cast<std::uint32_t>(r.uncompressedSize);
  d.encode(bytes);
  return bytes;
}

// The central directory entry of r with its name and extra field.
std::string centralEntryBytes(const ItemRecord& r) {
  std::string extra;
  appendTimestampBlock(extra, r.times, true);
  if (r.aes.strength != 0) appendAesBlock(extra, r.aes);
  CentralHeader h;
  h.versionMadeBy = r.versionMadeBy;
  h.versionNeeded = r.versionNeeded;
  h.flags = r.flags;
  h.method = r.method;
  h.dosDateTime = r.dosDateTime;
  h.crc32 = r.crc32;
  h.compressedSize = field32(r.compressedSize);
  h.uncompressedSize = field32(r.uncompressedSize);
  h.localHeaderOffset = field32(r.localHeaderOffset);
  const ItemSizes sizes{r.uncompressedSize, r.compressedSize, r.localHeaderOffset};
  if (sizes.wide()) {
    h.versionNeeded = kVersionNeededZip64;
    appendZip64Block(extra, sizes, h.uncompressedSize == kSaturated32, h.compressedSize == kSaturated32,
                     h.localHeaderOffset == kSaturated32);
  }
  h.nameLength = static_cast<std::uint16_t>(r.name.size());
  h.extraLength = static_cast<std::uint16_t>(extra.size());
  h.externalAttributes = r.externalAttributes;
  std::string out;
  out.reserve(CentralHeader::kSize + r.name.size() + extra.size());
  h.encode(out);
  out += r.name;
  out += extra;
  return out;
}

}  // namespace

ZipWriter::~ZipWriter() = default;

void ZipWriter::setPassword(const char* password) {
  if (password != nullptr) password_ = password;
}

unsigned long ZipWriter::createFile(const unsigned short* fn, const char* password) {
  setPassword(password);
  if (fn == nullptr || fn[0] == 0) return ZIPRES_OPEN_FILE;
  unsigned long r = ZIPRES_SUCCESS;
  out_ = createFileOutput(text::pathBytes(fn), &r);
  return r;
}

unsigned long ZipWriter::createMemory(void* block, unsigned int capacity, const char* password) {
  setPassword(password);
  unsigned long r = ZIPRES_SUCCESS;
  out_ = createMemoryOutput(block, capacity, &r);
  return r;
}

unsigned long ZipWriter::createHandle(void* handle, const char* password) {
  setPassword(password);
  unsigned long r = ZIPRES_SUCCESS;
  out_ = createHandleOutput(os::fdFromHandle(handle), &r);
  return r;
}

bool ZipWriter::emit(const std::string& bytes) {
  const std::size_t n = out_->write(bytes.data(), bytes.size());
  written_ += n;
  return n == bytes.size();
}

std::size_t ZipWriter::write(const void* bytes, std::size_t count) {
  if (encrypting_ == Encrypting::None) return out_->write(bytes, count);
  // The caller's bytes stay untouched: an encrypted copy goes out.
  if (scratch_.size() < count) scratch_.assign(count * 2, 0);
  const auto* in = static_cast<const unsigned char*>(bytes);
  if (encrypting_ == Encrypting::Aes) {
    if (!aes_.encrypt(in, scratch_.data(), count)) return 0;
  } else {
    for (std::size_t i = 0; i < count; ++i) scratch_[i] = keys_.encrypt(in[i]);
  }
  return out_->write(scratch_.data(), count);
}

unsigned long ZipWriter::setEncryption(int scheme) {
  if (scheme == ZIP_ENCRYPTION_AES256 && password_.empty()) return ZIPRES_BAD_ARGUMENTS;
  if (scheme != ZIP_ENCRYPTION_TRADITIONAL && scheme != ZIP_ENCRYPTION_AES256) return ZIPRES_BAD_ARGUMENTS;
  scheme_ = scheme;
  return ZIPRES_SUCCESS;
}

unsigned long ZipWriter::addItem(const ItemInput& in) {
  PreparedItem item;
  prepareItem(in, item);
  return emitItem(item);
}

// Everything an item needs before its first byte is written: the name, the
// method, the source opened and examined. Touches no writer state (it reads
// the settings only), so workers may prepare items side by side.
void ZipWriter::prepareItem(const ItemInput& in, PreparedItem& p) const {
  auto fail = [&](unsigned long r, bool nameFault) {
    p.source.setNone();
    p.result = r;
    p.nameFault = nameFault;
  };
  if (in.name == nullptr || in.name[0] == 0) return fail(ZIPRES_BAD_ARGUMENTS, true);
  const std::size_t n = text::u16len(in.name);
  if (n >= kNameLimit) return fail(ZIPRES_BAD_ARGUMENTS, true);
  text::U16String name(in.name, n);
  std::replace(name.begin(), name.end(), static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
  p.folder = in.kind == ItemInput::Kind::Folder;
  p.level = level_;

  ItemRecord& rec = p.rec;
  // A link's target is a few bytes, which deflate would only lengthen.
  const bool link = in.kind == ItemInput::Kind::Link;
  rec.method = level_ == 0 || link ? kMethodStored : chooseMethod(name.data(), name.size(), p.folder);
  // The name's bytes: a file name that is not UTF-8 keeps its own bytes (see
  // utf.h); a text that names no bytes is refused, never replaced.
  if (!text::utf16ToBytes(name.data(), name.size(), &rec.name)) return fail(ZIPRES_BAD_ARGUMENTS, true);
  if (p.folder && name.back() != '/') rec.name.push_back('/');
  if (rec.name.size() >= kNameLimit) return fail(ZIPRES_BAD_ARGUMENTS, true);
  // Bit 11 says UTF-8: only for names beyond ASCII that are UTF-8 throughout.
  const bool escaped = std::any_of(name.begin(), name.end(), [](unsigned short u) {
    return u >= text::kByteEscapeFirst && u <= text::kByteEscapeLast;
  });
  p.utf8Name = utf8Flag_ && !escaped &&
               std::any_of(rec.name.begin(), rec.name.end(), [](char c) { return (c & 0x80) != 0; });

  p.encrypted = !password_.empty() && !p.folder;
  // Sources without a file of their own get the modes a new file or folder
  // usually has.
  p.mode = p.folder ? 040755 : 0100644;
  const unsigned long opened = openSource(in, p);
  if (opened != ZIPRES_SUCCESS) return fail(opened, false);
  // A link is a link only in a Unix mode: it always records one.
  if (unixModes_ || link) {
    rec.versionMadeBy = kVersionMadeByUnix;
    rec.externalAttributes = unixAttributes(p.mode);
  }
  p.aes = p.encrypted && scheme_ == ZIP_ENCRYPTION_AES256;
  // A fresh salt for every item, and the keys it gives with the password.
  if (p.aes) {
    p.aesKeyed = crypto::secureRandom(p.aesSalt, aesSaltSize(kAes256)) &&
                 deriveAesKeys(password_.data(), password_.size(), p.aesSalt, kAes256, &p.aesKeys);
  }
}

void ZipWriter::packItem(PreparedItem& p, Packer& packer) {
  if (p.result != ZIPRES_SUCCESS || p.folder || p.packed || !p.source.wholeAtHand(kWholeInputLimit)) return;
  const unsigned char* data = nullptr;
  std::size_t n = 0;
  if (!p.source.takeWhole(packer.input, &data, &n)) return;
  p.packed = true;
  p.crc = p.source.crc();
  p.bytesRead = p.source.bytesRead();
  if (dataMethod(p.rec) == kMethodStored) {
    // Bytes read from a file move into the item; a memory block is used in place.
    if (data == packer.input.data()) {
      p.bytes.swap(packer.input);
      data = p.bytes.data();
    }
    p.data = data;
    p.size = n;
  } else {
    p.packedOk = packer.deflater.run(data, n, p.level, p.bytes, &p.packedFlags);
    p.data = p.bytes.data();
    p.size = p.packedOk ? p.bytes.size() : 0;
  }
  // The source is not needed once its bytes are in memory.
  p.source.setNone();
}

unsigned long ZipWriter::openSource(const ItemInput& in, PreparedItem& p) const {
  ItemRecord& rec = p.rec;
  ItemSource& source = p.source;
  std::int64_t* announced = &p.announced;
  std::uint32_t* mode = &p.mode;
  switch (in.kind) {
    case ItemInput::Kind::File: {
      if (in.path == nullptr) return ZIPRES_BAD_ARGUMENTS;
      const std::string path = text::pathBytes(in.path);
      const int fd = os::openForRead(path);
      if (fd < 0) return ZIPRES_OPEN_FILE;
      source.setDescriptor(fd, true);
      os::FileInfo info;
      if (!os::getFileInfo(fd, path, info)) return ZIPRES_OPEN_FILE;
      *announced = static_cast<std::int64_t>(info.size);
      const bool executable = isExecutableImage(fd, info.size) || info.ownerExecute;
      rec.externalAttributes = externalAttributes(info, executable);
      *mode = info.unixMode;
      setTimesFromFile(rec, info);
      if (os::isSeekable(fd)) {
        os::seekFile(fd, 0, os::SeekFrom::Begin);
        // A regular file's size is known before reading: it may be taken whole.
        if (info.regular) source.setKnownSize(*announced);
      }
      return ZIPRES_SUCCESS;
    }
    case ItemInput::Kind::Handle: {
      const int fd = os::fdFromHandle(in.handle);
      if (fd < 0) return ZIPRES_BAD_ARGUMENTS;
      source.setDescriptor(fd, false);
      if (os::isSeekable(fd)) {
        os::FileInfo info;
        if (!os::getFileInfo(fd, std::string(), info)) return ZIPRES_OPEN_FILE;
        *announced = static_cast<std::int64_t>(info.size);
        rec.externalAttributes = externalAttributes(info, isExecutableImage(fd, info.size));
        *mode = info.unixMode;
        setTimesFromFile(rec, info);
        os::seekFile(fd, 0, os::SeekFrom::Begin);
        if (info.regular) source.setKnownSize(*announced);
      } else {
        *announced = in.length != 0 ? static_cast<std::int64_t>(in.length) : -1;
        rec.externalAttributes = kAttrUnixFile;
        setTimesFromNow(rec);
      }
      return ZIPRES_SUCCESS;
    }
    case ItemInput::Kind::Memory:
      if (in.block == nullptr || in.length == 0) return ZIPRES_BAD_ARGUMENTS;
      *announced = in.length;
      rec.externalAttributes = kAttrUnixFile;
      setTimesFromNow(rec);
      source.setMemory(in.block, in.length);
      return ZIPRES_SUCCESS;
    case ItemInput::Kind::Folder:
      *announced = 0;
      rec.externalAttributes = kAttrFolder;
      source.setNone();
      if (in.path != nullptr) {
        // A folder on disk gives its own times and mode, so that the same
        // tree always makes the same archive.
        const std::string path = text::pathBytes(in.path);
        // (An empty path would open the current folder.)
        const int fd = path.empty() ? -1 : os::openFolder(path, false);
        os::FileInfo info;
        const bool known = fd >= 0 && os::getFileInfo(fd, path, info);
        os::closeFile(fd);
        if (!known) return ZIPRES_OPEN_FILE;
        *mode = info.unixMode;
        setTimesFromFile(rec, info);
      } else {
        setTimesFromNow(rec);
      }
      return ZIPRES_SUCCESS;
    case ItemInput::Kind::Link: {
      // The link itself, never what it points to: its target is the data.
      if (in.path == nullptr) return ZIPRES_BAD_ARGUMENTS;
      os::FileInfo info;
      if (!os::readLink(text::pathBytes(in.path), &p.linkTarget, &info)) return ZIPRES_OPEN_FILE;
      *announced = static_cast<std::int64_t>(p.linkTarget.size());
      *mode = info.unixMode;
      setTimesFromFile(rec, info);
      source.setMemory(p.linkTarget.data(), p.linkTarget.size());
      source.setKnownSize(*announced);
      return ZIPRES_SUCCESS;
    }
  }
  return ZIPRES_BAD_ARGUMENTS;
}

unsigned long ZipWriter::setLevel(int level) {
  if (level < 0 || level > 9) return ZIPRES_BAD_ARGUMENTS;
  level_ = level;
  if (level > 0) deflater_.setLevel(level);
  return ZIPRES_SUCCESS;
}

// Steps from the first local header on, in the order of the archive.
unsigned long ZipWriter::emitItem(PreparedItem& p) {
  struct Release {
    ItemSource& source;
    ~Release() { source.setNone(); }
  } release{p.source};
  if (out_->error() != 0) return ZIPRES_PREVIOUS_ERROR;
  if (finished_) return ZIPRES_ENDED;
  if (p.result != ZIPRES_SUCCESS) return p.result;

  ItemRecord& rec = p.rec;
  const std::int64_t announced = p.announced;
  const bool encrypted = p.encrypted;
  const bool aes = p.aes;
  const std::uint64_t headerBytes = aes ? aesOverhead(kAes256) : encrypted ? kEncryptionHeaderSize : 0;
  const std::uint64_t base = out_->baseOffset();
  const std::uint16_t method = rec.method;  // the real one, which AES hides in its block
  if (aes) {
    // A short item's CRC-32 with its size could give its content away, so
    // short items, and items whose size is not known yet, leave it out (AE-2).
    const bool hideCrc = announced < 0 || static_cast<std::uint64_t>(announced) < kAesCrcHiddenBelow;
    rec.aes.version = hideCrc ? AesParams::kVersion2 : AesParams::kVersion1;
    rec.aes.strength = kAes256;
    rec.aes.method = method;
    rec.method = kMethodAes;
    rec.versionNeeded = kVersionNeededAes;
  }

  rec.flags = rec.localFlags = encrypted ? (kFlagEncrypted | kFlagDescriptor) : kFlagDescriptor;
  if (p.utf8Name) rec.flags = rec.localFlags = static_cast<std::uint16_t>(rec.flags | kFlagUtf8Name);
  rec.compressedSize =
      method == kMethodStored && announced >= 0 ? static_cast<std::uint64_t>(announced) + headerBytes : 0;
  rec.uncompressedSize = announced >= 0 ? static_cast<std::uint64_t>(announced) : 0xFFFFFFFFu;
  rec.localHeaderOffset = base + written_;
  // An item announced near 4 GiB or past it gets room for 64-bit sizes in its
  // local header (deflate may add a little to data it cannot shrink); every
  // other item keeps the classic header.
  rec.zip64Local = announced >= 0 && static_cast<std::uint64_t>(announced) + static_cast<std::uint64_t>(announced) / 256 +
                                             65536 + headerBytes > kMaxField32;
  const std::uint64_t provisionalCompressed = rec.compressedSize;

  if (!emit(localHeaderBytes(rec))) return ZIPRES_WRITE_FILE;
  if (out_->error() != 0) return out_->error();

  if (aes) {
    // The salt, then the verifier the password yields.
    const std::size_t saltSize = aesSaltSize(kAes256);
    if (!p.aesKeyed || !aes_.begin(p.aesKeys)) return ZIPRES_FLATE;
    std::string lead(reinterpret_cast<const char*>(p.aesSalt), saltSize);
    lead.append(reinterpret_cast<const char*>(p.aesKeys.verifier), kAesVerifierSize);
    if (!emit(lead)) return out_->error() ? out_->error() : ZIPRES_WRITE_FILE;
  } else if (encrypted) {
    unsigned char header[kEncryptionHeaderSize];
    if (!makeEncryptionHeader(password_.c_str(), static_cast<std::uint16_t>(rec.dosDateTime & 0xFFFF), keys_,
                              header)) {
      return ZIPRES_FLATE;
    }
    if (!emit(std::string(reinterpret_cast<const char*>(header), sizeof header))) {
      return out_->error() ? out_->error() : ZIPRES_WRITE_FILE;
    }
  }

  std::uint64_t dataWritten = 0;
  bool ok = true;
  if (!p.folder) {
    encrypting_ = aes ? Encrypting::Aes : encrypted ? Encrypting::Traditional : Encrypting::None;
    ok = writeData(p, &dataWritten);
    encrypting_ = Encrypting::None;
  }
  const std::uint32_t crc = p.packed ? p.crc : p.source.crc();
  const std::uint64_t bytesRead = p.packed ? p.bytesRead : p.source.bytesRead();
  p.source.setNone();  // the source is not needed past the data phase
  written_ += dataWritten;
  if (out_->error() != 0) return out_->error();
  if (!ok) return ZIPRES_WRITE_FILE;
  if (aes) {
    // The authentication code over the encrypted data closes the item's data.
    unsigned char code[kAesMacSize];
    if (!aes_.finish(code)) return ZIPRES_FLATE;
    if (!emit(std::string(reinterpret_cast<const char*>(code), sizeof code))) {
      return out_->error() ? out_->error() : ZIPRES_WRITE_FILE;
    }
  }

  const std::uint64_t compressed = dataWritten + headerBytes;
  const bool patch = out_->canSeek() && !encrypted;
  rec.compressedSize = compressed;
  rec.crc32 = rec.aes.version == AesParams::kVersion2 ? 0 : crc;
  rec.uncompressedSize = bytesRead;
  const bool wide = compressed > kMaxField32 || bytesRead > kMaxField32;

  if (patch && wide && !rec.zip64Local) {
    // Sizes past 4 GiB from a source that did not announce them (a pipe):
    // the header has no room for them, so it is marked as followed by a
    // descriptor, with CRC-32 and sizes zero, and a ZIP64 descriptor follows
    // the data. The central entry carries the sizes in its ZIP64 block.
    ItemRecord marked = rec;
    marked.crc32 = 0;
    marked.compressedSize = marked.uncompressedSize = 0;
    if (!out_->seek(rec.localHeaderOffset - base)) return ZIPRES_UNSEEKABLE;
    const std::string header = localHeaderBytes(marked);
    const bool rewritten = out_->write(header.data(), header.size()) == header.size();
    if (!out_->seek(written_)) return ZIPRES_UNSEEKABLE;
    if (!rewritten) return ZIPRES_WRITE_FILE;
    if (!emit(descriptorBytes(rec))) return out_->error() ? out_->error() : ZIPRES_WRITE_FILE;
    rec.flags = rec.localFlags;
  } else if (patch) {
    rec.flags &= static_cast<std::uint16_t>(~kFlagDescriptor);
    rec.localFlags = rec.flags;
    if (!out_->seek(rec.localHeaderOffset - base)) return ZIPRES_UNSEEKABLE;
    const std::string header = localHeaderBytes(rec);
    const bool rewritten = out_->write(header.data(), header.size()) == header.size();
    // Back to the end even when the rewrite failed, so that later items do
    // not overwrite this one's data.
    if (!out_->seek(written_)) return ZIPRES_UNSEEKABLE;
    if (!rewritten) return ZIPRES_WRITE_FILE;
  } else {
    // A stored item's compressed size went out before its data; a reader of
    // the stream depends on it.
    if (method == kMethodStored && rec.compressedSize != provisionalCompressed) return ZIPRES_CHANGED_MIND;
    if (!emit(descriptorBytes(rec))) return out_->error() ? out_->error() : ZIPRES_WRITE_FILE;
    rec.flags = rec.localFlags;
  }
  if (out_->error() != 0) return out_->error();
  items_.push_back(std::move(rec));
  return ZIPRES_SUCCESS;
}

bool ZipWriter::writeData(PreparedItem& p, std::uint64_t* written) {
  packItem(p, packer_);
  if (p.packed) {
    p.rec.flags |= p.packedFlags;
    return p.packedOk && writeInPieces(*this, p.data, p.size, written);
  }
  if (dataMethod(p.rec) == kMethodStored) return storeData(p.source, *this, buffer_.data(), written);
  if (input_.size() < kDataBufferSize) input_.resize(kDataBufferSize);
  return deflater_.run(p.source, *this, input_.data(), buffer_.data(), &p.rec.flags, written);
}

unsigned long ZipWriter::finish() {
  const std::uint64_t start = written_;
  bool failed = false;
  // Entries go out in batches, so a large directory costs few writes.
  std::string batch;
  auto flush = [&] {
    if (!failed && !batch.empty() && out_->write(batch.data(), batch.size()) != batch.size()) failed = true;
    batch.clear();
  };
  for (const ItemRecord& rec : items_) {
    const std::string entry = rec.central.empty() ? centralEntryBytes(rec) : rec.central;
    // Counted whether written or not: the end record, if any, is not written
    // after a failure anyway.
    written_ += entry.size();
    batch += entry;
    if (batch.size() >= 65536) flush();
  }
  flush();
  const std::size_t count = items_.size();
  items_.clear();
  items_.shrink_to_fit();
  const std::uint64_t directoryOffset = out_->baseOffset() + start;
  const std::uint64_t directorySize = written_ - start;
  if (!failed) {
    std::string bytes;
    EndRecord e;
    if (count > kMaxItems || directoryOffset > kMaxField32 || directorySize > kMaxField32) {
      // Only an archive that outgrows the classic end record gets the ZIP64
      // end record and its locator; the classic record then points to them
      // with saturated fields.
      Zip64EndRecord z;
      z.itemsHere = z.itemsTotal = count;
      z.centralSize = directorySize;
      z.centralOffset = directoryOffset;
      Zip64Locator l;
      l.endOffset = out_->baseOffset() + written_;
      z.encode(bytes);
      l.encode(bytes);
      e.itemsHere = e.itemsTotal = count > kMaxItems ? kSaturated16 : static_cast<std::uint16_t>(count);
      e.centralSize = static_cast<std::uint32_t>(directorySize > kMaxField32 ? kSaturated32 : directorySize);
      e.centralOffset = static_cast<std::uint32_t>(directoryOffset > kMaxField32 ? kSaturated32 : directoryOffset);
    } else {
      e.itemsHere = e.itemsTotal = static_cast<std::uint16_t>(count);
      e.centralSize = static_cast<std::uint32_t>(directorySize);
      e.centralOffset = static_cast<std::uint32_t>(directoryOffset);
    }
    e.encode(bytes);
    if (out_->write(bytes.data(), bytes.size()) != bytes.size()) failed = true;
    written_ += bytes.size();
  }
  finished_ = true;
  finishResult_ = failed ? ZIPRES_WRITE_FILE : ZIPRES_SUCCESS;
  return finishResult_;
}

unsigned long ZipWriter::getMemory(void** block, unsigned long* length) {
  if (!finished_) finish();
  const bool memory = out_->block() != nullptr;
  if (block != nullptr) *block = out_->block();
  // For memory, the bytes the block really holds: never more than the block.
  if (length != nullptr) *length = static_cast<unsigned long>(memory ? out_->used() : written_);
  return memory ? finishResult_ : ZIPRES_NOT_MEMORY;
}

unsigned long ZipWriter::close() {
  const unsigned long r = finished_ ? finishResult_ : finish();
  out_->close();
  return r;
}

}  // namespace zip
}  // namespace zel
