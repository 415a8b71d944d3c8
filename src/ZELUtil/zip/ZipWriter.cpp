// The ZIP writer: outputs, the add sequence, header layouts, finishing, and
// the exported functions of the writer half.
//
// An item is written in one pass: local header (with provisional sizes), the
// encryption header when encrypted, the data, then either the local header
// again with the final values (seekable output, no encryption) or a data
// descriptor. Its central directory record waits in memory until finish().
#include "zip/ZipWriter.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/utf.h"
#include "zip/ZipHandle.h"

namespace zel {
namespace zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kDescriptorSize = 16;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint16_t kLocalExtraSize = 17;
constexpr std::uint16_t kCentralExtraSize = 9;
constexpr std::uint16_t kTimestampId = 0x5455;  // "UT"
constexpr unsigned char kTimestampFlags = 0x07;  // modification, access, creation

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;

// Names are held in buffers of this many units (UTF-16) or bytes (UTF-8),
// terminator included; longer names are refused.
constexpr std::size_t kNameLimit = 260;
constexpr std::size_t kMaxItems = 65535;

constexpr std::uint32_t kAttrFileType = 0x80000000;
constexpr std::uint32_t kAttrDirType = 0x40000000;
constexpr std::uint32_t kAttrOwnerRead = 0x01000000;
constexpr std::uint32_t kAttrOwnerWrite = 0x00800000;
constexpr std::uint32_t kAttrOwnerExec = 0x00400000;
constexpr std::uint32_t kAttrFolder = 0x41C00010;

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// Times of a file or seekable handle: the DOS fields broken down from the
// last-write FILETIME as it is (UTC), the Unix seconds of all three times.
void setTimesFromFile(ItemRecord& rec, const platform::FileInfo& info) {
  platform::SystemTime st;
  if (!platform::fileTimeToSystemTime(info.writeTime, st)) st = platform::SystemTime();
  rec.dosDateTime = (static_cast<std::uint32_t>(platform::dosDate(st)) << 16) | platform::dosTime(st);
  rec.modificationTime = low32(platform::fileTimeToUnix(info.writeTime));
  rec.accessTime = low32(platform::fileTimeToUnix(info.accessTime));
  rec.creationTime = low32(platform::fileTimeToUnix(info.creationTime));
}

// Times of sources without a file: the DOS fields from the local clock, the
// Unix seconds (which are UTC by definition) from the current time.
void setTimesFromNow(ItemRecord& rec) {
  const platform::SystemTime st = platform::currentLocalTime();
  rec.dosDateTime = (static_cast<std::uint32_t>(platform::dosDate(st)) << 16) | platform::dosTime(st);
  const std::uint32_t now = low32(platform::fileTimeToUnix(platform::currentFileTime()));
  rec.modificationTime = rec.accessTime = rec.creationTime = now;
}

std::uint32_t externalAttributes(const platform::FileInfo& info, bool executable) {
  std::uint32_t a = info.attributes & 0x37;
  a |= info.directory ? kAttrDirType : kAttrFileType;
  a |= kAttrOwnerRead;
  if ((info.attributes & platform::kAttrReadOnly) == 0) a |= kAttrOwnerWrite;
  if (executable) a |= kAttrOwnerExec;
  return a;
}

}  // namespace

ZipWriter::~ZipWriter() {
  if (output_ == Output::SharedMemory) platform::unmapShared(memory_, static_cast<std::size_t>(capacity_));
  if (output_ == Output::File) platform::closeFile(fd_);
}

void ZipWriter::setPassword(const char* password) {
  if (password != nullptr) password_ = password;
}

unsigned long ZipWriter::createFile(const unsigned short* fn, const char* password) {
  setPassword(password);
  if (fn == nullptr || fn[0] == 0) return ZIPRES_OPEN_FILE;
  fd_ = platform::createFile(platform::utf16ToUtf8(fn));
  if (fd_ < 0) return ZIPRES_OPEN_FILE;
  output_ = Output::File;
  canSeek_ = true;
  return ZIPRES_SUCCESS;
}

unsigned long ZipWriter::createMemory(void* block, unsigned int capacity, const char* password) {
  setPassword(password);
  if (capacity == 0) return ZIPRES_MEMORY_SIZE;
  if (block != nullptr) {
    memory_ = static_cast<unsigned char*>(block);
    output_ = Output::Memory;
  } else {
    memory_ = static_cast<unsigned char*>(platform::mapShared(capacity));
    if (memory_ == nullptr) return ZIPRES_ALLOCATE;
    output_ = Output::SharedMemory;
  }
  capacity_ = capacity;
  canSeek_ = true;
  return ZIPRES_SUCCESS;
}

unsigned long ZipWriter::createHandle(void* handle, const char* password) {
  setPassword(password);
  fd_ = platform::fdFromHandle(handle);
  output_ = Output::Handle;
  const std::int64_t position = fd_ >= 0 ? platform::tellFile(fd_) : -1;
  canSeek_ = position >= 0;
  baseOffset_ = canSeek_ ? static_cast<std::uint64_t>(position) : 0;
  if (canSeek_ && !platform::canWriteInPlace(fd_)) {
    // An append-mode handle cannot patch headers, so it is written like a
    // pipe; its writes all land at the end, where the archive then starts.
    canSeek_ = false;
    const std::int64_t size = platform::fileSize(fd_);
    baseOffset_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  return ZIPRES_SUCCESS;
}

std::size_t ZipWriter::writeRaw(const void* bytes, std::size_t count) {
  if (output_ == Output::Memory || output_ == Output::SharedMemory) {
    // The block never fills up completely: a write that would reach its last
    // byte is refused as a whole.
    if (memoryPosition_ + count >= capacity_) {
      if (pendingError_ == 0) pendingError_ = ZIPRES_MEMORY_SIZE;
      return 0;
    }
    std::memcpy(memory_ + memoryPosition_, bytes, count);
    memoryPosition_ += count;
    memoryEnd_ = std::max(memoryEnd_, memoryPosition_);
    return count;
  }
  if (fd_ < 0) return 0;
  return platform::writeFile(fd_, bytes, count);
}

std::size_t ZipWriter::write(const void* bytes, std::size_t count) {
  if (!encrypting_) return writeRaw(bytes, count);
  // The caller's bytes stay untouched: an encrypted copy goes out.
  if (scratch_.size() < count) scratch_.assign(count * 2, 0);
  const auto* in = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) scratch_[i] = keys_.encrypt(in[i]);
  return writeRaw(scratch_.data(), count);
}

bool ZipWriter::seek(std::uint64_t position) {
  if (!canSeek_) {
    if (pendingError_ == 0) pendingError_ = ZIPRES_UNSEEKABLE;
    return false;
  }
  if (output_ == Output::Memory || output_ == Output::SharedMemory) {
    if (position >= capacity_) {
      if (pendingError_ == 0) pendingError_ = ZIPRES_MEMORY_SIZE;
      return false;
    }
    memoryPosition_ = position;
    return true;
  }
  return platform::seekFile(fd_, static_cast<std::int64_t>(baseOffset_ + position), platform::SeekFrom::Begin) >= 0;
}

bool ZipWriter::writeLocalHeader(const ItemRecord& r, std::size_t* sent) {
  std::string h;
  h.reserve(kLocalHeaderSize + r.name.size() + kLocalExtraSize);
  put32(h, kLocalSignature);
  put16(h, r.versionNeeded);
  put16(h, r.localFlags);
  put16(h, r.method);
  put16(h, r.dosDateTime & 0xFFFF);
  put16(h, r.dosDateTime >> 16);
  put32(h, r.crc32);
  put32(h, r.compressedSize);
  put32(h, r.uncompressedSize);
  put16(h, static_cast<std::uint32_t>(r.name.size()));
  put16(h, kLocalExtraSize);
  h += r.name;
  put16(h, kTimestampId);
  put16(h, kLocalExtraSize - 4);
  h.push_back(static_cast<char>(kTimestampFlags));
  put32(h, r.modificationTime);
  put32(h, r.accessTime);
  put32(h, r.creationTime);
  const std::size_t n = writeRaw(h.data(), h.size());
  if (sent != nullptr) *sent = n;
  return n == h.size();
}

bool ZipWriter::writeDataDescriptor(const ItemRecord& r, std::size_t* sent) {
  std::string d;
  put32(d, kDescriptorSignature);
  put32(d, r.crc32);
  put32(d, r.compressedSize);
  put32(d, r.uncompressedSize);
  const std::size_t n = writeRaw(d.data(), d.size());
  if (sent != nullptr) *sent = n;
  return n == d.size();
}

bool ZipWriter::writeCentralEntry(const ItemRecord& r) {
  std::string c;
  c.reserve(kCentralHeaderSize + r.name.size() + kCentralExtraSize);
  put32(c, kCentralSignature);
  put16(c, r.versionMadeBy);
  put16(c, r.versionNeeded);
  put16(c, r.flags);
  put16(c, r.method);
  put16(c, r.dosDateTime & 0xFFFF);
  put16(c, r.dosDateTime >> 16);
  put32(c, r.crc32);
  put32(c, r.compressedSize);
  put32(c, r.uncompressedSize);
  put16(c, static_cast<std::uint32_t>(r.name.size()));
  put16(c, kCentralExtraSize);
  put16(c, 0);  // comment length
  put16(c, 0);  // disk number start
  put16(c, 0);  // internal attributes
  put32(c, r.externalAttributes);
  put32(c, r.localHeaderOffset);
  c += r.name;
  put16(c, kTimestampId);
  put16(c, kCentralExtraSize - 4);
  c.push_back(static_cast<char>(kTimestampFlags));
  put32(c, r.modificationTime);
  return writeRaw(c.data(), c.size()) == c.size();
}

unsigned long ZipWriter::addItem(const ItemInput& in) {
  if (pendingError_ != 0) return ZIPRES_PREVIOUS_ERROR;
  if (finished_) return ZIPRES_ENDED;

  if (in.name == nullptr || in.name[0] == 0) return ZIPRES_BAD_ARGUMENTS;
  const std::size_t n = platform::u16len(in.name);
  if (n >= kNameLimit) return ZIPRES_BAD_ARGUMENTS;
  platform::U16String name(in.name, n);
  std::replace(name.begin(), name.end(), static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
  const bool folder = in.kind == ItemInput::Kind::Folder;

  ItemRecord rec;
  rec.method = chooseMethod(name.data(), name.size(), folder);
  rec.name = platform::utf16ToUtf8(name.data(), name.size());
  if (folder && name.back() != '/') rec.name.push_back('/');
  if (rec.name.size() >= kNameLimit) return ZIPRES_BAD_ARGUMENTS;
  // The item count and every offset must fit the format's 16- and 32-bit fields.
  if (items_.size() >= kMaxItems || baseOffset_ + written_ > kMaxField32) return ZIPRES_BAD_ARGUMENTS;

  const bool encrypted = !password_.empty() && !folder;
  std::int64_t announced = 0;
  int sourceFd = -1;
  bool closeSource = false;

  switch (in.kind) {
    case ItemInput::Kind::File:
    case ItemInput::Kind::Handle: {
      if (in.kind == ItemInput::Kind::File) {
        if (in.path == nullptr) return ZIPRES_BAD_ARGUMENTS;
        const std::string path = platform::utf16ToUtf8(in.path);
        sourceFd = platform::openForRead(path);
        if (sourceFd < 0) return ZIPRES_OPEN_FILE;
        closeSource = true;
        platform::FileInfo info;
        if (!platform::getFileInfo(sourceFd, path, info)) {
          platform::closeFile(sourceFd);
          return ZIPRES_OPEN_FILE;
        }
        announced = static_cast<std::int64_t>(info.size);
        const bool executable = platform::isExecutableImage(sourceFd, info.size) || info.ownerExecute;
        rec.externalAttributes = externalAttributes(info, executable);
        setTimesFromFile(rec, info);
      } else {
        sourceFd = platform::fdFromHandle(in.handle);
        if (sourceFd < 0) return ZIPRES_BAD_ARGUMENTS;
        if (platform::isSeekable(sourceFd)) {
          platform::FileInfo info;
          if (!platform::getFileInfo(sourceFd, std::string(), info)) return ZIPRES_OPEN_FILE;
          announced = static_cast<std::int64_t>(info.size);
          rec.externalAttributes = externalAttributes(info, platform::isExecutableImage(sourceFd, info.size));
          setTimesFromFile(rec, info);
        } else {
          announced = in.length != 0 ? static_cast<std::int64_t>(in.length) : -1;
          rec.externalAttributes = kAttrFileType;
          setTimesFromNow(rec);
        }
      }
      if (platform::isSeekable(sourceFd)) platform::seekFile(sourceFd, 0, platform::SeekFrom::Begin);
      source_.setDescriptor(sourceFd);
      break;
    }
    case ItemInput::Kind::Memory:
      if (in.block == nullptr || in.length == 0) return ZIPRES_BAD_ARGUMENTS;
      announced = in.length;
      rec.externalAttributes = kAttrFileType;
      setTimesFromNow(rec);
      source_.setMemory(in.block, in.length);
      break;
    case ItemInput::Kind::Folder:
      announced = 0;
      rec.externalAttributes = kAttrFolder;
      setTimesFromNow(rec);
      source_.setNone();
      break;
  }

  const std::uint64_t headerBytes = encrypted ? kEncryptionHeaderSize : 0;
  if (announced >= 0 && static_cast<std::uint64_t>(announced) + headerBytes > kMaxField32) {
    if (closeSource) platform::closeFile(sourceFd);
    return ZIPRES_BAD_ARGUMENTS;
  }
  const unsigned long r = addItemWithSource(in, rec, sourceFd, closeSource, announced, encrypted);
  source_.setNone();
  return r;
}

// Steps from the first local header on; closes the source when closeSource.
unsigned long ZipWriter::addItemWithSource(const ItemInput& in, ItemRecord& rec, int sourceFd, bool closeSource,
                                           std::int64_t announced, bool encrypted) {
  const bool folder = in.kind == ItemInput::Kind::Folder;
  const std::uint64_t headerBytes = encrypted ? kEncryptionHeaderSize : 0;
  auto done = [&](unsigned long r) {
    if (closeSource) platform::closeFile(sourceFd);
    closeSource = false;
    return r;
  };

  rec.flags = rec.localFlags = encrypted ? (kFlagEncrypted | kFlagDescriptor) : kFlagDescriptor;
  rec.compressedSize = rec.method == kMethodStored && announced >= 0
                           ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(announced) + headerBytes)
                           : 0;
  rec.uncompressedSize = announced >= 0 ? static_cast<std::uint32_t>(announced) : 0xFFFFFFFFu;
  rec.localHeaderOffset = static_cast<std::uint32_t>(baseOffset_ + written_);
  const std::uint32_t provisionalCompressed = rec.compressedSize;

  // written_ counts every byte the output accepted, those of a header cut
  // short included: the next item and the central directory start after them.
  std::size_t sent = 0;
  const bool headerOk = writeLocalHeader(rec, &sent);
  written_ += sent;
  if (!headerOk) return done(ZIPRES_WRITE_FILE);
  if (pendingError_ != 0) return done(pendingError_);

  if (encrypted) {
    unsigned char header[kEncryptionHeaderSize];
    makeEncryptionHeader(password_.c_str(), static_cast<std::uint16_t>(rec.dosDateTime & 0xFFFF), keys_, header);
    sent = writeRaw(header, sizeof header);
    written_ += sent;
    if (sent != sizeof header) return done(pendingError_ ? pendingError_ : ZIPRES_WRITE_FILE);
  }

  std::uint64_t dataWritten = 0;
  bool ok = true;
  if (!folder) {
    encrypting_ = encrypted;
    if (rec.method == kMethodStored) {
      ok = storeData(source_, *this, buffer_.data(), &dataWritten);
    } else {
      if (input_.empty()) input_.resize(kDataBufferSize);
      ok = deflater_.run(source_, *this, input_.data(), buffer_.data(), &rec.flags, &dataWritten);
    }
    encrypting_ = false;
  }
  done(ZIPRES_SUCCESS);  // the source is not needed past the data phase
  written_ += dataWritten;
  if (pendingError_ != 0) return pendingError_;
  if (!ok) return ZIPRES_WRITE_FILE;

  const std::uint64_t compressed = dataWritten + headerBytes;
  const bool patch = canSeek_ && !encrypted;
  // Past 4 GiB the sizes and the offsets that follow cannot be recorded.
  if (compressed > kMaxField32 || baseOffset_ + written_ + (patch ? 0 : kDescriptorSize) > kMaxField32) {
    return ZIPRES_WRITE_FILE;
  }
  rec.compressedSize = static_cast<std::uint32_t>(compressed);
  rec.crc32 = source_.crc();
  rec.uncompressedSize = static_cast<std::uint32_t>(source_.bytesRead());

  if (patch) {
    rec.flags &= static_cast<std::uint16_t>(~kFlagDescriptor);
    rec.localFlags = rec.flags;
    if (!seek(rec.localHeaderOffset - baseOffset_)) return ZIPRES_UNSEEKABLE;
    const bool rewritten = writeLocalHeader(rec);
    // Back to the end even when the rewrite failed, so that later items do
    // not overwrite this one's data.
    if (!seek(written_)) return ZIPRES_UNSEEKABLE;
    if (!rewritten) return ZIPRES_WRITE_FILE;
  } else {
    // A stored item's compressed size went out before its data; a reader of
    // the stream depends on it.
    if (rec.method == kMethodStored && rec.compressedSize != provisionalCompressed) return ZIPRES_CHANGED_MIND;
    const bool descriptorOk = writeDataDescriptor(rec, &sent);
    written_ += sent;
    if (!descriptorOk) return pendingError_ ? pendingError_ : ZIPRES_WRITE_FILE;
    rec.flags = rec.localFlags;
  }
  if (pendingError_ != 0) return pendingError_;
  items_.push_back(std::move(rec));
  return ZIPRES_SUCCESS;
}

unsigned long ZipWriter::finish() {
  const std::uint64_t start = written_;
  bool failed = false;
  for (const ItemRecord& rec : items_) {
    if (!failed && !writeCentralEntry(rec)) failed = true;
    written_ += kCentralHeaderSize + rec.name.size() + kCentralExtraSize;
  }
  const std::size_t count = items_.size();
  items_.clear();
  items_.shrink_to_fit();
  const std::uint64_t directoryOffset = baseOffset_ + start;
  const std::uint64_t directorySize = written_ - start;
  if (!failed && (directoryOffset > kMaxField32 || directorySize > kMaxField32)) failed = true;
  if (!failed) {
    std::string e;
    put32(e, kEndSignature);
    put16(e, 0);
    put16(e, 0);
    put16(e, static_cast<std::uint32_t>(count & 0xFFFF));
    put16(e, static_cast<std::uint32_t>(count & 0xFFFF));
    put32(e, static_cast<std::uint32_t>(directorySize));
    put32(e, static_cast<std::uint32_t>(directoryOffset));
    put16(e, 0);
    if (writeRaw(e.data(), e.size()) != e.size()) failed = true;
    written_ += kEndRecordSize;
  }
  finished_ = true;
  finishResult_ = failed ? ZIPRES_WRITE_FILE : ZIPRES_SUCCESS;
  return finishResult_;
}

unsigned long ZipWriter::getMemory(void** block, unsigned long* length) {
  if (!finished_) finish();
  const bool memory = output_ == Output::Memory || output_ == Output::SharedMemory;
  if (block != nullptr) *block = memory ? memory_ : nullptr;
  // For memory, the bytes the block really holds: never more than the block.
  if (length != nullptr) *length = static_cast<unsigned long>(memory ? memoryEnd_ : written_);
  return memory ? finishResult_ : ZIPRES_NOT_MEMORY;
}

unsigned long ZipWriter::close() {
  const unsigned long r = finished_ ? finishResult_ : finish();
  if (output_ == Output::SharedMemory) platform::unmapShared(memory_, static_cast<std::size_t>(capacity_));
  if (output_ == Output::File) platform::closeFile(fd_);
  output_ = Output::None;
  memory_ = nullptr;
  fd_ = -1;
  return r;
}

namespace {

ZipWriter* writerOf(HZIP hz) { return static_cast<ZipWriter*>(hz->object); }

// Records the create result; hands out a handle on success, else frees w.
HZIP handleFor(ZipWriter* w, unsigned long r) {
  resultZ(r);
  if (r != ZIPRES_SUCCESS) {
    delete w;
    return nullptr;
  }
  return new HZIP__{kWriterKind, w};
}

unsigned long add(HZIP hz, const ItemInput& in) {
  unsigned long r = checkHandle(hz, kWriterKind);
  if (r == ZIPRES_SUCCESS) r = writerOf(hz)->addItem(in);
  return resultZ(r);
}

}  // namespace
}  // namespace zip
}  // namespace zel

using zel::zip::ItemInput;
using zel::zip::ZipWriter;

HZIP CreateZip(const unsigned short* fn, const char* password) {
  auto* w = new ZipWriter;
  return zel::zip::handleFor(w, w->createFile(fn, password));
}

HZIP CreateZip(void* z, unsigned int len, const char* password) {
  auto* w = new ZipWriter;
  return zel::zip::handleFor(w, w->createMemory(z, len, password));
}

HZIP CreateZipHandle(void* h, const char* password) {
  auto* w = new ZipWriter;
  return zel::zip::handleFor(w, w->createHandle(h, password));
}

unsigned long ZipAdd(HZIP hz, const unsigned short* dstzn, const unsigned short* fn) {
  ItemInput in;
  in.kind = ItemInput::Kind::File;
  in.name = dstzn;
  in.path = fn;
  return zel::zip::add(hz, in);
}

unsigned long ZipAdd(HZIP hz, const unsigned short* dstzn, void* src, unsigned int len) {
  ItemInput in;
  in.kind = ItemInput::Kind::Memory;
  in.name = dstzn;
  in.block = src;
  in.length = len;
  return zel::zip::add(hz, in);
}

unsigned long ZipAddHandle(HZIP hz, const unsigned short* dstzn, void* h) { return ZipAddHandle(hz, dstzn, h, 0); }

unsigned long ZipAddHandle(HZIP hz, const unsigned short* dstzn, void* h, unsigned int len) {
  ItemInput in;
  in.kind = ItemInput::Kind::Handle;
  in.name = dstzn;
  in.handle = h;
  in.length = len;
  return zel::zip::add(hz, in);
}

unsigned long ZipAddFolder(HZIP hz, const unsigned short* dstzn) {
  ItemInput in;
  in.kind = ItemInput::Kind::Folder;
  in.name = dstzn;
  return zel::zip::add(hz, in);
}

unsigned long ZipGetMemory(HZIP hz, void** buf, unsigned long* len) {
  unsigned long r = zel::zip::checkHandle(hz, zel::zip::kWriterKind);
  if (hz == nullptr) {
    if (buf != nullptr) *buf = nullptr;
    if (len != nullptr) *len = 0;
  }
  if (r == ZIPRES_SUCCESS) r = zel::zip::writerOf(hz)->getMemory(buf, len);
  return zel::zip::resultZ(r);
}

unsigned long CloseZipZ(HZIP hz) {
  unsigned long r = zel::zip::checkHandle(hz, zel::zip::kWriterKind);
  if (r == ZIPRES_SUCCESS) {
    ZipWriter* w = zel::zip::writerOf(hz);
    r = w->close();
    delete w;
    delete hz;
  }
  return zel::zip::resultZ(r);
}
