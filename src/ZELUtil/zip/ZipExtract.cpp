// Extraction of archive items: the item data stream (decryption, inflate,
// CRC-32), and the three destinations — a file under the base directory, a
// caller's handle, a caller's buffer in pieces — with the output folders.
#include "zip/ZipExtract.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
  item_ = item;
  pos_ = item.dataPos;
  remainingIn_ = item.compressedSize;
  remainingOut_ = item.uncompressedSize;
  method_ = item.method;
  expectedCrc_ = item.crc;
  crc_ = 0;
  inPos_ = inLen_ = 0;
  aes_ = item.aes;
  central_ = item.central;
  aesPending_ = aes_.strength != 0;
  password_ = password;
  encrypted_ = (item.flags & kFlagEncrypted) != 0 && !aesPending_;
  headerLeft_ = 0;
  ended_ = false;
  tailChecked_ = false;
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
    // A stored item of another length than its size is left to the
    // piecewise path, which delivers what there is before it fails.
    if (remainingIn_ != remainingOut_ || !src_->readExact(pos_, dst, out)) return false;
    if (aes_.strength != 0) aesCipher_.decrypt(dst, out);
  } else {
    if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
    if (decompressor_ == nullptr) return false;
    const std::size_t in = remainingIn_;
    unsigned char* const packed = packed_.get(in);
    if (!src_->readExact(pos_, packed, in)) return false;
    if (aes_.strength != 0) aesCipher_.decrypt(packed, in);
    std::size_t made = 0;
    if (libdeflate_deflate_decompress(decompressor_, packed, in, dst, out, &made) !=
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
  ended_ = method_ == kMethodDeflated;  // libdeflate delivered a whole stream
  *status = endStatus();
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
  // Keys derived ahead on the helper thread when it found this item, else here.
  const std::size_t passwordLength = std::strlen(password_);
  if (!keysAhead_ || !keysAhead_->serves(src_, password_, passwordLength)) {
    keysAhead_.reset(new AesKeyAhead(src_, password_, passwordLength));
  }
  keysAhead_->at(central_);
  AesKeys keys;
  if (!keysAhead_->take(head, aes_.strength, &keys) &&
      !deriveAesKeys(password_, passwordLength, head, aes_.strength, &keys)) {
    return StreamStatus::Failed;
  }
  if (!aesCipher_.begin(keys)) return StreamStatus::Failed;
  if (std::memcmp(keys.verifier, head + saltSize, kAesVerifierSize) != 0) return StreamStatus::Password;

  // The code covers the encrypted data as stored; all of it is read once for
  // the code before anything is decrypted.
  const std::uint64_t dataSize = remainingIn_ - aesOverhead(aes_.strength);
  std::uint64_t at = pos_ + lead;
  for (std::uint64_t left = dataSize; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
    if (!src_->readExact(at, in_.get(), n) || !aesCipher_.authenticate(in_.get(), n)) return StreamStatus::Failed;
    at += n;
    left -= n;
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
  remainingIn_ -= n;
  inPos_ = 0;
  inLen_ = n;
  return true;
}

StreamStatus ItemStream::consumeHeader() {
  while (headerLeft_ > 0) {
    if (inPos_ == inLen_ && (remainingIn_ == 0 || !refill())) return StreamStatus::Failed;
    const unsigned char b = in_[inPos_++];
    if (--headerLeft_ == 0 && b != checkByte_) return StreamStatus::Password;
  }
  return StreamStatus::More;
}

StreamStatus ItemStream::endStatus() {
  if (!tailChecked_) {
    tailChecked_ = true;
    tailStatus_ = checkTail();
  }
  return tailStatus_;
}

StreamStatus ItemStream::checkTail() {
  // An empty item still has its encryption header to check.
  const StreamStatus header = consumeHeader();
  if (header != StreamStatus::More) return header;
  if (method_ == kMethodDeflated) {
    // The directory's size is reached: the stream must end here. One byte
    // more means the item holds more than the directory says.
    unsigned char probe;
    while (!ended_) {
      if (inPos_ == inLen_) {
        if (remainingIn_ == 0) break;
        if (!refill()) return StreamStatus::Failed;
      }
      const std::size_t inAvail = inLen_ - inPos_;
      z_.next_in = in_.get() + inPos_;
      z_.avail_in = static_cast<uInt>(inAvail);
      z_.next_out = &probe;
      z_.avail_out = 1;
      const int r = inflate(&z_, Z_SYNC_FLUSH);
      const std::size_t used = inAvail - z_.avail_in;
      inPos_ += used;
      if (z_.avail_out == 0) return StreamStatus::Corrupt;
      if (r == Z_STREAM_END) ended_ = true;
      else if (r != Z_OK && r != Z_BUF_ERROR) return StreamStatus::Corrupt;
      else if (used == 0) break;
    }
  } else if (remainingIn_ > 0 || inPos_ < inLen_) {
    return StreamStatus::Corrupt;  // stored data longer than the item
  }
  return finalStatus();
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
    *status = endStatus();
    return 0;
  }
  auto* out = static_cast<unsigned char*>(dst);
  if (len >= remainingOut_ && wholeReadable()) {
    const std::size_t whole = remainingOut_;
    if (readWhole(out, status)) return whole;
  }
  fresh_ = false;
  // Never more than the directory promises: a stream that holds more is cut,
  // and reported once the promised bytes are delivered.
  const std::size_t want = std::min<std::size_t>(len, remainingOut_);
  std::size_t done = 0;
  while (done < want) {
    if (headerLeft_ > 0) {
      const StreamStatus h = consumeHeader();
      if (h != StreamStatus::More) {
        *status = h;
        return done;
      }
    }
    if (inPos_ == inLen_ && remainingIn_ > 0 && !refill()) {
      *status = StreamStatus::Failed;
      return done;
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
      remainingOut_ -= made;
      if (r == Z_STREAM_END) {
        ended_ = true;
        // A stream that ends short of the directory's size is as wrong as a
        // bad CRC: the caller would otherwise miss the tail unawares.
        *status = remainingOut_ == 0 ? endStatus() : StreamStatus::Corrupt;
        return done;
      }
      if (remainingOut_ == 0) {
        *status = endStatus();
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
      remainingOut_ -= n;
      if (remainingOut_ == 0) {
        *status = endStatus();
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
bool isDriveLetter(unsigned short c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A path that names its own root ("/x", "\x", "C:x") is not joined to the
// base directory.
bool isAbsolute(const U16String& p) {
  return (!p.empty() && isSeparator(p[0])) || (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':');
}

// Control characters (C0 and DEL) have no place in a file name: they would
// reach terminals and scripts that list the folder.
bool hasControlUnits(const U16String& p) {
  return std::any_of(p.begin(), p.end(), [](unsigned short c) { return c < 0x20 || c == 0x7F; });
}

// The components of a folder path, split at '/' and '\'; empty and "."
// components name no folder of their own and are left out.
std::vector<std::string> folderComponents(const U16String& p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !isSeparator(p[j])) ++j;
    if (j > i) {
      std::string c = text::utf16ToUtf8(p.data() + i, j - i);
      if (c != ".") out.push_back(std::move(c));
    }
    i = j + 1;
  }
  return out;
}

filetime::FileTime fromFILETIME(const FILETIME& ft) {
  return (static_cast<filetime::FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

int ZipReader::openTargetFolder(const U16String& folder) {
  // Below the base directory no link is followed, so an item cannot be sent
  // elsewhere by a link planted in the destination (or made by an earlier
  // item); the base itself may be a link. A path of the caller's own that
  // names its root is the caller's to resolve, links and all.
  const bool absolute = isAbsolute(folder);
  if (!absolute) {
    const std::vector<std::string> components = folderComponents(folder);
    const int fd = walkFolderChain(components);
    if (fd >= 0) return fd;
    // A folder held open may have gone since: once more from the base.
    dropFolderChain();
    return walkFolderChain(components);
  }
  int fd = -1;
  if (isSeparator(folder[0])) {
    fd = os::openFolder("/", false);
  } else {
    fd = os::openFolder(std::string(), false);
  }
  for (const std::string& c : folderComponents(absolute && !isSeparator(folder[0]) ? folder.substr(2) : folder)) {
    if (fd < 0) break;
    const int next = os::openSubfolder(fd, c, true, absolute);
    os::closeFile(fd);
    fd = next;
  }
  return fd;
}

int ZipReader::walkFolderChain(const std::vector<std::string>& components) {
  if (chainBaseFd_ < 0) chainBaseFd_ = os::openFolder(text::nativePath(baseDir_), true);
  if (chainBaseFd_ < 0) return -1;
  std::size_t shared = 0;
  while (shared < folderChain_.size() && shared < components.size() &&
         folderChain_[shared].first == components[shared]) {
    ++shared;
  }
  while (folderChain_.size() > shared) {
    os::closeFile(folderChain_.back().second);
    folderChain_.pop_back();
  }
  int fd = folderChain_.empty() ? chainBaseFd_ : folderChain_.back().second;
  for (std::size_t i = shared; i < components.size(); ++i) {
    fd = os::openSubfolder(fd, components[i], true, false);
    if (fd < 0) return -1;
    folderChain_.emplace_back(components[i], fd);
  }
  return os::duplicateFolder(fd);
}

void ZipReader::dropFolderChain() {
  for (const auto& link : folderChain_) os::closeFile(link.second);
  folderChain_.clear();
  if (chainBaseFd_ >= 0) os::closeFile(chainBaseFd_);
  chainBaseFd_ = -1;
}

void ZipReader::dropReadyFolder() {
  if (readyFd_ >= 0) os::closeFile(readyFd_);
  readyFd_ = -1;
  readyFolder_.clear();
}

// ---- the three destinations ---------------------------------------------------

unsigned long ZipReader::openStream() {
  const CentralCursor& e = cursor_;
  const AesParams& aes = cursorAes_;
  LocalLayout layout = layout_;
  if (cursorIndex_ != layoutIndex_) {
    switch (checkLocalHeader(e, cursorName_, &layout)) {
      case LocalCheck::Ok:
        break;
      case LocalCheck::NameMismatch:
        return ZIPRES_CORRUPT;
      default:
        return ZIPRES_FLATE;
    }
  }
  const std::uint64_t end = layout.dataPos - bias_ + e.sizes.compressed;
  if (!extentIsOwn(e.sizes.offset, end)) return ZIPRES_CORRUPT;
  const std::uint16_t method = aes.strength != 0 ? aes.method : e.method;
  const ItemStream::Item item{layout.dataPos,   e.flags,           method, e.dosDateTime, e.crc32,
                              e.sizes.compressed, e.sizes.uncompressed, aes,
                              CentralSpan{bias_ + cursorPos_, bias_ + centralOffset_ + centralSize_, bias_}};
  return stream_.begin(src_.get(), item, password()) ? ZIPRES_SUCCESS : ZIPRES_FLATE;
}

unsigned long ZipReader::fillFile(int fd, const ZIPENTRY64& entry, unsigned int mode, const DecodedItem& decoded) {
  const StreamStatus st = decoded.status;
  if (st == StreamStatus::Password) return ZIPRES_PASSWORD;
  if (st == StreamStatus::Failed || (st != StreamStatus::End && st != StreamStatus::Corrupt)) return ZIPRES_FLATE;
  if (decoded.size > 0 && os::writeFile(fd, decoded.data.get(), decoded.size) != decoded.size) return ZIPRES_WRITE_FILE;
  if (st == StreamStatus::Corrupt) return ZIPRES_CORRUPT;
  // Times only for data that checked out: a failed item must not look like
  // one the archive delivered.
  os::setFileTimes(fd, filetime::wallTimeOf(fromFILETIME(entry.accessTime)),
                   filetime::wallTimeOf(fromFILETIME(entry.writeTime)));
  if (mode != 0) os::setFileMode(fd, mode);
  return ZIPRES_SUCCESS;
}

unsigned long ZipReader::copyToFd(int fd, const ZIPENTRY64& entry, unsigned int mode, const DecodedItem* decoded) {
  if (decoded != nullptr) return fillFile(fd, entry, mode, *decoded);
  // A small item goes out in one read and one write; a large one in pieces.
  // An item decoded ahead is one read that has already happened.
  std::size_t piece = kPieceSize;
  if (stream_.wholeReadable()) piece = std::max<std::size_t>(stream_.remaining(), kPieceSize);
  unsigned char* const buf = extractBuffer_.get(piece);
  unsigned long r = ZIPRES_FLATE;
  for (;;) {
    StreamStatus st = StreamStatus::Failed;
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
    if (st == StreamStatus::Corrupt) {
      r = ZIPRES_CORRUPT;
      break;
    }
    if (st == StreamStatus::End) {
      // Times only for data that checked out: a failed item must not look
      // like one the archive delivered.
      os::setFileTimes(fd, filetime::wallTimeOf(fromFILETIME(entry.accessTime)),
                       filetime::wallTimeOf(fromFILETIME(entry.writeTime)));
      if (mode != 0) os::setFileMode(fd, mode);
      r = ZIPRES_SUCCESS;
      break;
    }
    if (n == 0) break;  // nothing delivered and no end: the stream is stuck
  }
  stream_.end();
  return r;
}

bool ZipReader::entryFor(int index, ZIPENTRY64* entry) {
  if (index == lastIndex_ && moveTo(index)) {
    *entry = last_;
    return true;
  }
  return describe(index, entry) != Describe::Unreachable;
}

unsigned long ZipReader::planFile(int index, const unsigned short* path, FilePlan* plan) {
  closePiecewise();
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  if (!entryFor(index, &plan->entry)) return ZIPRES_CORRUPT;
  const U16String p(path);
  if (hasControlUnits(p)) return ZIPRES_BAD_ARGUMENTS;
  plan->directory = (plan->entry.attributes & os::kAttrDirectory) != 0;
  if (plan->directory) {
    plan->folder = p;
    return ZIPRES_SUCCESS;
  }
  // Both separators split: the folder part keeps its final separator.
  const std::size_t cut = p.find_last_of(U16String{'\\', '/'});
  plan->folder = cut == U16String::npos ? U16String() : p.substr(0, cut + 1);
  const U16String filePart = cut == U16String::npos ? p : p.substr(cut + 1);
  plan->file = text::utf16ToUtf8(filePart.data(), filePart.size());
  if (plan->file.empty() || plan->file == "." || plan->file == "..") return ZIPRES_OPEN_FILE;
  // Permission bits a Unix host recorded for a plain file (not its set-id
  // bits); items of other kinds are extracted as plain files with the
  // default mode.
  plan->mode = 0;
  if (unixModes_ && (cursor_.versionMadeBy >> 8) == kHostUnix) {
    const unsigned int recorded = cursor_.externalAttributes >> 16;
    const unsigned int type = recorded & 0170000u;
    if ((type == 0 || type == 0100000u) && (recorded & 0777u) != 0) plan->mode = recorded & 0777u;
  }
  return ZIPRES_SUCCESS;
}

unsigned long ZipReader::unzipToFile(int index, const unsigned short* path) {
  FilePlan plan;
  const unsigned long planned = planFile(index, path, &plan);
  if (planned != ZIPRES_SUCCESS) return planned;
  if (plan.directory) {
    const int fd = openTargetFolder(plan.folder);
    if (fd < 0) return ZIPRES_OPEN_FILE;
    os::closeFile(fd);
    return ZIPRES_SUCCESS;
  }
  // The item is checked before anything is made for it; an AES item proves
  // its password and its data here too.
  const unsigned long opened = openStream();
  if (opened != ZIPRES_SUCCESS) return opened;
  const StreamStatus proven = stream_.prepare();
  if (proven != StreamStatus::More) {
    stream_.end();
    return proven == StreamStatus::Password  ? ZIPRES_PASSWORD
           : proven == StreamStatus::Corrupt ? ZIPRES_CORRUPT
                                             : ZIPRES_FLATE;
  }
  return placeFile(plan, nullptr);
}

void ZipReader::fileModes(const FilePlan& plan, unsigned* createMode, unsigned* setMode) const {
  // The file is made with the mode it is to have; it is set again once the
  // data checks out unless the umask is known to leave it whole (in a run of
  // UnzipItems, which reads the umask once).
  const bool readOnly = (plan.entry.attributes & os::kAttrReadOnly) != 0;
  *createMode = plan.mode != 0 ? plan.mode : readOnly ? 0444u : 0666u;
  *setMode = plan.mode != 0 && (runUmask_ < 0 || (plan.mode & static_cast<unsigned>(runUmask_)) != 0) ? plan.mode : 0;
}

int ZipReader::createAhead(const FilePlan& plan, unsigned* setMode) {
  const U16String key = isAbsolute(plan.folder) ? plan.folder : baseDir_ + plan.folder;
  if (!unnamedFiles_ || readyFd_ < 0 || key != readyFolder_) return -1;
  unsigned createMode = 0;
  fileModes(plan, &createMode, setMode);
  bool unsupported = false;
  return os::createUnnamedFile(readyFd_, createMode, &unsupported);
}

unsigned long ZipReader::finishAhead(int fd, const FilePlan& plan, unsigned long filled) {
  const unsigned long r = filled == ZIPRES_SUCCESS ? nameItemFile(fd, std::string(), plan.file) : filled;
  os::closeFile(fd);
  return r;
}

unsigned long ZipReader::placeFile(const FilePlan& plan, const DecodedItem* decoded) {
  // The data goes to a new file beside the target and takes the target's
  // name only once it is complete and its CRC-32 and size check out; an
  // existing file of that name is replaced in the same step, or not at all.
  const U16String key = isAbsolute(plan.folder) ? plan.folder : baseDir_ + plan.folder;
  unsigned createMode = 0, setMode = 0;
  fileModes(plan, &createMode, &setMode);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    // The folder of the previous file is kept open; when it has gone since,
    // the second attempt opens (and makes) it again.
    if (readyFd_ < 0 || key != readyFolder_) {
      dropReadyFolder();
      readyFd_ = openTargetFolder(plan.folder);
      if (readyFd_ < 0) break;
      readyFolder_ = key;
    }
    fd = createItemFile(createMode, &temp);
    if (fd < 0) {
      dropReadyFolder();
      dropFolderChain();
    }
  }
  if (fd < 0) {
    if (decoded == nullptr) stream_.end();
    return ZIPRES_OPEN_FILE;
  }
  unsigned long r = copyToFd(fd, plan.entry, setMode, decoded);
  if (r == ZIPRES_SUCCESS) {
    r = nameItemFile(fd, temp, plan.file);
  } else if (!temp.empty()) {
    os::removeFromFolder(readyFd_, temp);
  }
  os::closeFile(fd);
  return r;
}

int ZipReader::createItemFile(unsigned mode, std::string* temp) {
  temp->clear();
  if (unnamedFiles_) {
    bool unsupported = false;
    const int fd = os::createUnnamedFile(readyFd_, mode, &unsupported);
    if (fd >= 0 || !unsupported) return fd;
    unnamedFiles_ = false;
  }
  return os::createTempFile(readyFd_, mode, temp);
}

unsigned long ZipReader::nameItemFile(int fd, const std::string& temp, const std::string& file) {
  std::string named = temp;
  if (named.empty()) {
    const os::NameResult linked = os::linkUnnamedFile(fd, readyFd_, file);
    if (linked == os::NameResult::kNamed) return ZIPRES_SUCCESS;
    if (linked != os::NameResult::kExists) return ZIPRES_OPEN_FILE;
    if (keepExisting_) return ZIPRES_FILE_EXISTS;
    // Something is at the name: the file takes a temporary name and is
    // renamed over it, which replaces it in one step.
    unnamedFiles_ = false;
    if (!os::linkUnnamedFileAsTemp(fd, readyFd_, &named)) return ZIPRES_OPEN_FILE;
  }
  const os::NameResult renamed = os::renameInFolder(readyFd_, named, file, !keepExisting_);
  if (renamed == os::NameResult::kNamed) return ZIPRES_SUCCESS;
  os::removeFromFolder(readyFd_, named);
  return renamed == os::NameResult::kExists ? ZIPRES_FILE_EXISTS : ZIPRES_OPEN_FILE;
}

unsigned long ZipReader::unzipToHandle(int index, void* handle) {
  closePiecewise();
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  ZIPENTRY64 entry;
  if (!entryFor(index, &entry)) return ZIPRES_CORRUPT;
  if ((entry.attributes & os::kAttrDirectory) != 0) return ZIPRES_SUCCESS;
  const int fd = os::fdFromHandle(handle);
  if (fd == os::kInvalidFd) return ZIPRES_OPEN_FILE;
  const unsigned long opened = openStream();
  return opened == ZIPRES_SUCCESS ? copyToFd(fd, entry, 0, nullptr) : opened;
}

unsigned long ZipReader::unzipToMemory(int index, void* buffer, unsigned int length) {
  if (index < 0) return ZIPRES_BAD_ARGUMENTS;
  if (index != openItem_) {
    closePiecewise();
    if (static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
    if (!moveTo(index)) return ZIPRES_CORRUPT;
    const unsigned long opened = openStream();
    if (opened != ZIPRES_SUCCESS) return opened;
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

unsigned long SetUnzipKeepExisting(HZIP hz, bool on) {
  const unsigned long r = checkHandle(hz, kReaderKind);
  if (r != ZIPRES_SUCCESS) return resultU(r);
  static_cast<ZipReader*>(hz->object)->setKeepExisting(on);
  return resultU(ZIPRES_SUCCESS);
}

unsigned long SetUnzipUnixModes(HZIP hz, bool on) {
  const unsigned long r = checkHandle(hz, kReaderKind);
  if (r != ZIPRES_SUCCESS) return resultU(r);
  static_cast<ZipReader*>(hz->object)->setUnixModes(on);
  return resultU(ZIPRES_SUCCESS);
}

unsigned long UnzipItemHandle(HZIP hz, int index, void* handle) {
  const unsigned long r = checkHandle(hz, kReaderKind);
  if (r != ZIPRES_SUCCESS) return resultU(r);
  return resultU(static_cast<ZipReader*>(hz->object)->unzipToHandle(index, handle));
}
