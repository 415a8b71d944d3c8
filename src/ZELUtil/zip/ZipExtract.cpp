// Extraction of archive items: the item data stream (decryption, inflate,
// CRC-32), and the three destinations — a file under the base directory, a
// caller's handle, a caller's buffer in pieces — with the output folders.
#include "zip/ZipExtract.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "common/text/utf.h"
#include "common/time/filetime.h"
#include "os/dirs.h"
#include "os/file.h"
#include "zip/ZipData.h"
#include "zip/ZipHandleImpl.h"
#include "zip/ZipReaderImpl.h"

namespace zel {
namespace zip {

// ---- the item stream -------------------------------------------------------

ItemStream::~ItemStream() {
  if (zReady_) inflateEnd(&z_);
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

bool ItemStream::begin(const ZipSource* src, const Item& item, const char* password) {
  active_ = false;
  if (item.method == kMethodDeflated) {
    if (!zReady_) {
      z_ = z_stream{};
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return false;
      zReady_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      return false;
    }
  }
  if (!in_) in_.reset(new unsigned char[kPieceSize]);
  src_ = src;
  pos_ = item.dataPos;
  remainingIn_ = item.compressedSize;
  remainingOut_ = item.uncompressedSize;
  method_ = item.method;
  expectedCrc_ = item.crc;
  crc_ = 0;
  inPos_ = inLen_ = 0;
  aes_ = item.aes;
  aesPending_ = aes_.strength != 0;
  password_ = password;
  encrypted_ = (item.flags & kFlagEncrypted) != 0 && !aesPending_;
  headerLeft_ = 0;
  if (encrypted_) {
    keys_.init(password);
    headerLeft_ = static_cast<int>(kEncryptionHeaderSize);
    // With a data descriptor the CRC is not known when the header is made, so
    // the writer checks against the high byte of the DOS time instead.
    checkByte_ = (item.flags & kFlagDescriptor) != 0 ? static_cast<unsigned char>((item.dosDateTime >> 8) & 0xFF)
                                            : static_cast<unsigned char>(item.crc >> 24);
  }
  active_ = true;
  fresh_ = true;
  return true;
}

bool ItemStream::wholeReadable() const {
  return fresh_ && !encrypted_ && !aesPending_ && remainingOut_ <= kWholeItemLimit && remainingIn_ <= kWholeItemLimit;
}

bool ItemStream::readWhole(unsigned char* dst, StreamStatus* status) {
  const std::size_t out = remainingOut_;
  if (method_ == 0) {
    // A stored item shorter than its size is left to the piecewise path,
    // which delivers what there is before it fails.
    if (remainingIn_ < remainingOut_ || !src_->readExact(pos_, dst, out)) return false;
    if (aes_.strength != 0) aesCipher_.decrypt(dst, out);
  } else {
    if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
    if (decompressor_ == nullptr) return false;
    packed_.resize(remainingIn_);
    if (!src_->readExact(pos_, packed_.data(), packed_.size())) return false;
    if (aes_.strength != 0) aesCipher_.decrypt(packed_.data(), packed_.size());
    std::size_t made = 0;
    if (libdeflate_deflate_decompress(decompressor_, packed_.data(), packed_.size(), dst, out, &made) !=
            LIBDEFLATE_SUCCESS ||
        made != out) {
      // The piecewise path starts the keystream again from the first byte.
      if (aes_.strength != 0) aesCipher_.restartCounter();
      return false;
    }
  }
  crc_ = crc32Update(0, dst, out);
  pos_ += remainingIn_;
  remainingIn_ = 0;
  remainingOut_ = 0;
  fresh_ = false;
  *status = finalStatus();
  return true;
}

StreamStatus ItemStream::startAes() {
  const std::size_t saltSize = aesSaltSize(aes_.strength);
  const std::size_t lead = saltSize + kAesVerifierSize;
  if (remainingIn_ < aesOverhead(aes_.strength)) return StreamStatus::Corrupt;
  // Without a password there is nothing to derive: ask for one at once.
  if (password_ == nullptr || *password_ == '\0') return StreamStatus::Password;
  unsigned char head[kAesMaxSaltSize + kAesVerifierSize];
  if (!src_->readExact(pos_, head, lead)) return StreamStatus::Failed;
  unsigned char verifier[kAesVerifierSize];
  if (!aesCipher_.begin(password_, std::strlen(password_), head, aes_.strength, verifier)) return StreamStatus::Failed;
  if (std::memcmp(verifier, head + saltSize, kAesVerifierSize) != 0) return StreamStatus::Password;

  // The code covers the encrypted data as stored; all of it is read once for
  // the code before anything is decrypted.
  const std::uint32_t dataSize = remainingIn_ - static_cast<std::uint32_t>(aesOverhead(aes_.strength));
  std::uint64_t at = pos_ + lead;
  for (std::uint32_t left = dataSize; left > 0;) {
    const std::size_t n = std::min<std::size_t>(kPieceSize, left);
    if (!src_->readExact(at, in_.get(), n) || !aesCipher_.authenticate(in_.get(), n)) return StreamStatus::Failed;
    at += n;
    left -= static_cast<std::uint32_t>(n);
  }
  unsigned char stored[kAesMacSize], computed[kAesMacSize];
  if (!src_->readExact(at, stored, sizeof stored)) return StreamStatus::Failed;
  if (!aesCipher_.finish(computed)) return StreamStatus::Failed;
  if (CRYPTO_memcmp(stored, computed, kAesMacSize) != 0) return StreamStatus::Corrupt;

  aesCipher_.restartCounter();
  pos_ += lead;
  remainingIn_ = dataSize;
  aesPending_ = false;
  return StreamStatus::More;
}

bool ItemStream::refill() {
  const std::size_t n = std::min<std::size_t>(kPieceSize, remainingIn_);
  if (!src_->readExact(pos_, in_.get(), n)) return false;
  if (aes_.strength != 0) {
    aesCipher_.decrypt(in_.get(), n);
  } else if (encrypted_) {
    unsigned char* p = in_.get();
    for (std::size_t i = 0; i < n; ++i) p[i] = keys_.decrypt(p[i]);
  }
  pos_ += n;
  remainingIn_ -= static_cast<std::uint32_t>(n);
  inPos_ = 0;
  inLen_ = n;
  return true;
}

std::size_t ItemStream::read(void* dst, std::size_t len, StreamStatus* status) {
  if (aesPending_) {
    // Checked even for an empty item: its code still proves the password.
    const StreamStatus st = startAes();
    if (st != StreamStatus::More) {
      *status = st;
      return 0;
    }
  }
  if (remainingOut_ == 0) {
    *status = finalStatus();
    return 0;
  }
  auto* out = static_cast<unsigned char*>(dst);
  if (len >= remainingOut_ && wholeReadable()) {
    const std::size_t whole = remainingOut_;
    if (readWhole(out, status)) return whole;
  }
  fresh_ = false;
  // Never more than the directory promises: a stream that holds more is cut.
  const std::size_t want = std::min<std::size_t>(len, remainingOut_);
  std::size_t done = 0;
  while (done < want) {
    if (inPos_ == inLen_ && remainingIn_ > 0 && !refill()) {
      *status = StreamStatus::Failed;
      return done;
    }
    if (headerLeft_ > 0) {
      while (headerLeft_ > 0 && inPos_ < inLen_) {
        const unsigned char b = in_[inPos_++];
        if (--headerLeft_ == 0 && b != checkByte_) {
          *status = StreamStatus::Password;
          return done;
        }
      }
      if (headerLeft_ > 0) {
        if (remainingIn_ == 0) {
          *status = StreamStatus::Failed;
          return done;
        }
        continue;
      }
    }
    if (method_ == kMethodDeflated) {
      const std::size_t inAvail = inLen_ - inPos_;
      const std::size_t space = want - done;
      z_.next_in = in_.get() + inPos_;
      z_.avail_in = static_cast<uInt>(inAvail);
      z_.next_out = out + done;
      z_.avail_out = static_cast<uInt>(space);
      const int r = inflate(&z_, Z_SYNC_FLUSH);
      const std::size_t used = inAvail - z_.avail_in;
      const std::size_t made = space - z_.avail_out;
      inPos_ += used;
      crc_ = crc32Update(crc_, out + done, made);
      done += made;
      remainingOut_ -= static_cast<std::uint32_t>(made);
      if (r == Z_STREAM_END) {
        // A stream that ends short of the directory's size is as wrong as a
        // bad CRC: the caller would otherwise miss the tail unawares.
        *status = remainingOut_ == 0 ? finalStatus() : StreamStatus::Corrupt;
        return done;
      }
      if (remainingOut_ == 0) {
        *status = finalStatus();
        return done;
      }
      if (r != Z_OK && r != Z_BUF_ERROR) {
        *status = StreamStatus::Failed;
        return done;
      }
      if (used == 0 && made == 0 && (inPos_ < inLen_ || remainingIn_ == 0)) {
        // No progress with input at hand, or no input left: truncated data.
        *status = StreamStatus::Failed;
        return done;
      }
    } else {
      if (inPos_ == inLen_) {
        *status = StreamStatus::Failed;  // stored data shorter than its size
        return done;
      }
      const std::size_t n = std::min(want - done, inLen_ - inPos_);
      std::memcpy(out + done, in_.get() + inPos_, n);
      crc_ = crc32Update(crc_, out + done, n);
      inPos_ += n;
      done += n;
      remainingOut_ -= static_cast<std::uint32_t>(n);
      if (remainingOut_ == 0) {
        *status = finalStatus();
        return done;
      }
    }
  }
  *status = StreamStatus::More;
  return done;
}

// ---- output paths ----------------------------------------------------------

namespace {

using text::U16String;

bool isSeparator(unsigned short c) { return c == '\\' || c == '/'; }

// A path that names its own root ("/x", "\x", "C:x") is not joined to the
// base directory.
bool isAbsolute(const U16String& p) { return (!p.empty() && isSeparator(p[0])) || (p.size() >= 2 && p[1] == ':'); }

void makeIfMissing(const U16String& path) {
  const std::string native = text::nativePath(path);
  if (!os::pathExists(native)) os::makeDirectory(native);
}

// Creates the folders of path, under base when base is not null: first base
// itself (one level), then every prefix of path ending before a separator,
// then path. Failures are ignored here; a folder that is still missing shows
// when the file in it cannot be created.
void makeDirectoryPath(const U16String* base, const U16String& path) {
  if (base != nullptr && !base->empty()) makeIfMissing(*base);
  if (path.empty()) return;
  const U16String prefix = base != nullptr ? *base : U16String();
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (isSeparator(path[i])) makeIfMissing(prefix + path.substr(0, i));
  }
  makeIfMissing(prefix + path);
}

filetime::FileTime fromFILETIME(const FILETIME& ft) {
  return (static_cast<filetime::FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// ---- the three destinations ---------------------------------------------------

bool ZipReader::openStream() {
  const CentralHeader& e = cursor_;
  const AesParams& aes = cursorAes_;
  LocalLayout layout = layout_;
  if (cursorIndex_ != layoutIndex_ && !checkLocalHeader(e, &layout)) return false;
  const std::uint16_t method = aes.strength != 0 ? aes.method : e.method;
  const ItemStream::Item item{layout.dataPos,   e.flags,           method, e.dosDateTime, e.crc32,
                              e.compressedSize, e.uncompressedSize, aes};
  return stream_.begin(src_.get(), item, password());
}

unsigned long ZipReader::copyToFd(int fd, const ZIPENTRY& entry) {
  // A small item goes out in one read and one write; a large one in pieces.
  const std::size_t piece = stream_.wholeReadable() ? std::max<std::size_t>(stream_.remaining(), kPieceSize) : kPieceSize;
  if (extractBuffer_.size() < piece) extractBuffer_.resize(piece);
  unsigned char* const buf = extractBuffer_.data();
  unsigned long r = ZIPRES_FLATE;
  for (;;) {
    StreamStatus st;
    const std::size_t n = stream_.read(buf, piece, &st);
    if (st == StreamStatus::Password) {
      r = ZIPRES_PASSWORD;
      break;
    }
    if (st == StreamStatus::Failed) break;
    if (n > 0 && os::writeFile(fd, buf, n) != n) {
      r = ZIPRES_WRITE_FILE;
      break;
    }
    if (st == StreamStatus::End || st == StreamStatus::Corrupt) {
      os::setFileTimes(fd, filetime::wallTimeOf(fromFILETIME(entry.accessTime)),
                       filetime::wallTimeOf(fromFILETIME(entry.writeTime)));
      r = st == StreamStatus::End ? ZIPRES_SUCCESS : ZIPRES_CORRUPT;
      break;
    }
    if (n == 0) break;  // nothing delivered and no end: the stream is stuck
  }
  stream_.end();
  return r;
}

bool ZipReader::entryFor(int index, ZIPENTRY* entry) {
  if (index == lastIndex_ && moveTo(index)) {
    *entry = last_;
    return true;
  }
  return describe(index, entry) != Describe::Unreachable;
}

unsigned long ZipReader::unzipToFile(int index, const unsigned short* path) {
  closePiecewise();
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  ZIPENTRY entry;
  if (!entryFor(index, &entry)) return ZIPRES_CORRUPT;
  const U16String p(path);
  if ((entry.attributes & os::kAttrDirectory) != 0) {
    makeDirectoryPath(isAbsolute(p) ? nullptr : &baseDir_, p);
    return ZIPRES_SUCCESS;
  }
  if (cursorAes_.strength != 0) {
    // An AES item proves its password and its data before its file is made,
    // so a refused item leaves nothing behind.
    if (!openStream()) return ZIPRES_FLATE;
    const StreamStatus st = stream_.prepare();
    if (st != StreamStatus::More) {
      stream_.end();
      return st == StreamStatus::Password ? ZIPRES_PASSWORD : st == StreamStatus::Corrupt ? ZIPRES_CORRUPT : ZIPRES_FLATE;
    }
  }
  // Both separators split: the folder part keeps its final separator.
  const std::size_t cut = p.find_last_of(U16String{'\\', '/'});
  const U16String folder = cut == U16String::npos ? U16String() : p.substr(0, cut + 1);
  const U16String file = cut == U16String::npos ? p : p.substr(cut + 1);
  const bool absolute = isAbsolute(folder);
  const U16String where = absolute ? folder : baseDir_ + folder;
  const std::string native = text::nativePath(where + file);
  const bool readOnly = (entry.attributes & os::kAttrReadOnly) != 0;
  const bool known = !readyFolder_.empty() && where == readyFolder_;
  if (!known) makeDirectoryPath(absolute ? nullptr : &baseDir_, folder);
  int fd = os::createFile(native, readOnly, os::CreateMode::kReplace);
  if (fd < 0 && known) {
    makeDirectoryPath(absolute ? nullptr : &baseDir_, folder);
    fd = os::createFile(native, readOnly, os::CreateMode::kReplace);
  }
  if (fd < 0) {
    stream_.end();
    readyFolder_.clear();
    return ZIPRES_OPEN_FILE;
  }
  readyFolder_ = where;
  const unsigned long r = stream_.active() || openStream() ? copyToFd(fd, entry) : ZIPRES_FLATE;
  os::closeFile(fd);
  return r;
}

unsigned long ZipReader::unzipToHandle(int index, void* handle) {
  closePiecewise();
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  ZIPENTRY entry;
  if (!entryFor(index, &entry)) return ZIPRES_CORRUPT;
  if ((entry.attributes & os::kAttrDirectory) != 0) return ZIPRES_SUCCESS;
  const int fd = os::fdFromHandle(handle);
  if (fd == os::kInvalidFd) return ZIPRES_OPEN_FILE;
  return openStream() ? copyToFd(fd, entry) : ZIPRES_FLATE;
}

unsigned long ZipReader::unzipToMemory(int index, void* buffer, unsigned int length) {
  if (index < 0) return ZIPRES_BAD_ARGUMENTS;
  if (index != openItem_) {
    closePiecewise();
    if (static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
    if (!moveTo(index)) return ZIPRES_CORRUPT;
    if (!openStream()) return ZIPRES_FLATE;
    openItem_ = index;
  }
  // An empty buffer cannot make progress on an item with data left; the item
  // stays open for a proper call.
  if (length == 0 && stream_.remaining() > 0) return ZIPRES_BAD_ARGUMENTS;
  StreamStatus st;
  const std::size_t n = stream_.read(buffer, length, &st);
  if (n == 0 || (st != StreamStatus::More && st != StreamStatus::End)) closePiecewise();
  switch (st) {
    case StreamStatus::End:
      return ZIPRES_SUCCESS;
    case StreamStatus::Corrupt:
      return ZIPRES_CORRUPT;
    case StreamStatus::Password:
      return ZIPRES_PASSWORD;
    case StreamStatus::More:
      return n > 0 ? ZIPRES_MORE_DATA : ZIPRES_FLATE;
    default:
      return ZIPRES_FLATE;
  }
}

}  // namespace zip
}  // namespace zel

// ---- the exported functions --------------------------------------------------

using zel::zip::checkHandle;
using zel::zip::kReaderKind;
using zel::zip::resultU;
using zel::zip::ZipReader;

unsigned long UnzipItem(HZIP hz, int index, const unsigned short* path) {
  const unsigned long r = checkHandle(hz, kReaderKind);
  if (r != ZIPRES_SUCCESS) return resultU(r);
  if (path == nullptr) return resultU(ZIPRES_BAD_ARGUMENTS);
  return resultU(static_cast<ZipReader*>(hz->object)->unzipToFile(index, path));
}

unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned int length) {
  const unsigned long r = checkHandle(hz, kReaderKind);
  if (r != ZIPRES_SUCCESS) return resultU(r);
  if (buffer == nullptr) return resultU(ZIPRES_BAD_ARGUMENTS);
  return resultU(static_cast<ZipReader*>(hz->object)->unzipToMemory(index, buffer, length));
}

unsigned long UnzipItemHandle(HZIP hz, int index, void* handle) {
  const unsigned long r = checkHandle(hz, kReaderKind);
  if (r != ZIPRES_SUCCESS) return resultU(r);
  return resultU(static_cast<ZipReader*>(hz->object)->unzipToHandle(index, handle));
}
