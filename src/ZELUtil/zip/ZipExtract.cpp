// Extraction of archive items to their three destinations — a file under the
// base directory, a caller's handle, a caller's buffer in pieces — with the
// output folders. The data itself comes from the item stream (ItemStream.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text/utf.h"
#include "common/time/filetime.h"
#include "os/dirs.h"
#include "os/file.h"
#include "zip/ZipHandleImpl.h"
#include "zip/ZipLinks.h"
#include "zip/ZipReaderImpl.h"

namespace zel {
namespace zip {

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
// components name no folder of their own and are left out. Below the base
// (inside) a ".." takes back the component before it and never climbs above
// the first: a cleaned name keeps ".." only as its last component ("sub/..").
std::vector<std::string> folderComponents(const U16String& p, bool inside) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !isSeparator(p[j])) ++j;
    if (j > i) {
      std::string c = text::pathBytes(p.data() + i, j - i);
      if (inside && c == "..") {
        if (!out.empty()) out.pop_back();
      } else if (c != ".") {
        out.push_back(std::move(c));
      }
    }
    i = j + 1;
  }
  return out;
}

// The key under which a folder made by a reader is remembered: its first n
// components, joined.
std::string folderKey(const std::vector<std::string>& components, std::size_t n, bool absolute) {
  std::string key = absolute ? "/" : "";
  for (std::size_t i = 0; i < n; ++i) key += components[i] + '/';
  return key;
}

// Permission bits that leave the owner able to enter a folder and add to it.
constexpr unsigned kOwnerAdds = 0300u;
// Folder modes held back for the reader's close, at most: beyond it the
// oldest is set at once.
constexpr std::size_t kMaxHeldFolderModes = 256;

filetime::FileTime fromFILETIME(const FILETIME& ft) {
  return (static_cast<filetime::FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

int ZipReader::openTargetFolder(const U16String& folder, bool* made) {
  // Below the base directory no link is followed, so an item cannot be sent
  // elsewhere by a link planted in the destination (or made by an earlier
  // item); the base itself may be a link. A path of the caller's own that
  // names its root is the caller's to resolve, links and all.
  const bool absolute = isAbsolute(folder);
  const std::vector<std::string> components =
      absolute ? folderComponents(isSeparator(folder[0]) ? folder : folder.substr(2), false)
               : folderComponents(folder, true);
  int fd = -1;
  if (!absolute) {
    fd = walkFolderChain(components);
    if (fd < 0) {
      // A folder held open may have gone since: once more from the base.
      dropFolderChain();
      fd = walkFolderChain(components);
    }
  } else {
    fd = isSeparator(folder[0]) ? os::openFolder("/", false) : os::openDriveRoot(text::pathBytes(folder.data(), 2));
    for (std::size_t i = 0; i < components.size() && fd >= 0; ++i) {
      bool created = false;
      const int next = os::openSubfolder(fd, components[i], true, true, &created);
      if (created) madeFolders_.insert(folderKey(components, i + 1, true));
      os::closeFile(fd);
      fd = next;
    }
  }
  if (fd >= 0 && made != nullptr) {
    *made = !components.empty() && madeFolders_.count(folderKey(components, components.size(), absolute)) != 0;
  }
  return fd;
}

int ZipReader::walkFolderChain(const std::vector<std::string>& components) {
  if (chainBaseFd_ < 0) chainBaseFd_ = openBaseFolder();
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
    bool created = false;
    fd = os::openSubfolder(fd, components[i], true, false, &created);
    if (fd < 0) return -1;
    if (created) madeFolders_.insert(folderKey(components, i + 1, false));
    folderChain_.emplace_back(components[i], fd);
  }
  return os::duplicateFolder(fd);
}

int ZipReader::openBaseFolder() {
  const std::string base = text::nativePath(baseDir_);
  int fd = os::openFolder(base, true);
  if (fd >= 0) return fd;
  // Missing levels of the destination are made, as unzip -d makes them; the
  // destination is the caller's path, so links on the way are followed.
  for (std::size_t at = base.find('/', 1); at != std::string::npos; at = base.find('/', at + 1)) {
    os::makeDirectory(base.substr(0, at));
  }
  return os::openFolder(base, true);
}

void ZipReader::setHeldFolderModes() {
  for (const auto& held : heldFolderModes_) {
    os::setFileMode(held.first, held.second);
    os::closeFile(held.first);
  }
  heldFolderModes_.clear();
}

unsigned long ZipReader::makeFolder(const FilePlan& plan) {
  // A name that comes back to the destination itself ("./", "sub/..") names
  // nothing the archive may change.
  if (!isAbsolute(plan.folder) && folderComponents(plan.folder, true).empty()) return ZIPRES_SUCCESS;
  bool made = false;
  const int fd = openTargetFolder(plan.folder, &made);
  if (fd < 0) return ZIPRES_OPEN_FILE;
  // Only a folder this reader made takes the recorded mode, and through the
  // descriptor that reached it, never by path: a folder swapped for a link
  // meanwhile does not pass the mode on. A mode that would keep the owner
  // from adding to the folder waits for the reader's close, so the folder
  // still receives its items first.
  if (made && plan.mode != 0) {
    if ((plan.mode & kOwnerAdds) != kOwnerAdds) {
      if (heldFolderModes_.size() >= kMaxHeldFolderModes) {
        os::setFileMode(heldFolderModes_.front().first, heldFolderModes_.front().second);
        os::closeFile(heldFolderModes_.front().first);
        heldFolderModes_.erase(heldFolderModes_.begin());
      }
      heldFolderModes_.emplace_back(fd, plan.mode);
      return ZIPRES_SUCCESS;
    }
    os::setFileMode(fd, plan.mode);
  }
  os::closeFile(fd);
  return ZIPRES_SUCCESS;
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
  // A path must name bytes (see text/utf.h) before any part of it is used.
  if (!p.empty() && text::nativePath(p).empty()) return ZIPRES_BAD_ARGUMENTS;
  plan->directory = (plan->entry.attributes & os::kAttrDirectory) != 0;
  // Permission bits a Unix host recorded for a plain file or a folder (not
  // its set-id bits); items of other kinds are extracted as plain files with
  // the default mode.
  plan->mode = 0;
  if (unixModes_ && (cursor_.versionMadeBy >> 8) == kHostUnix) {
    const unsigned int recorded = cursor_.externalAttributes >> 16;
    const unsigned int type = recorded & 0170000u;
    const unsigned int kind = plan->directory ? 0040000u : 0100000u;
    if ((type == 0 || type == kind) && (recorded & 0777u) != 0) plan->mode = recorded & 0777u;
  }
  if (plan->directory) {
    plan->folder = p;
    return ZIPRES_SUCCESS;
  }
  // Both separators split: the folder part keeps its final separator.
  const std::size_t cut = p.find_last_of(U16String{'\\', '/'});
  plan->folder = cut == U16String::npos ? U16String() : p.substr(0, cut + 1);
  const U16String filePart = cut == U16String::npos ? p : p.substr(cut + 1);
  plan->file = text::pathBytes(filePart.data(), filePart.size());
  if (plan->file.empty() || plan->file == "." || plan->file == "..") return ZIPRES_OPEN_FILE;
  plan->link = links_ && (cursor_.versionMadeBy >> 8) == kHostUnix &&
               ((cursor_.externalAttributes >> 16) & 0170000u) == 0120000u;
  return ZIPRES_SUCCESS;
}

unsigned long ZipReader::unzipToFile(int index, const unsigned short* path) {
  FilePlan plan;
  const unsigned long planned = planFile(index, path, &plan);
  if (planned != ZIPRES_SUCCESS) return planned;
  if (plan.directory) return makeFolder(plan);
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
  return plan.link ? placeLink(plan) : placeFile(plan, nullptr);
}

unsigned long ZipReader::linkTarget(const FilePlan& plan, std::string* target) {
  // The target is the item's data, read whole (it is short) and checked
  // before anything is made for it.
  if (stream_.remaining() > kMaxLinkTarget) {
    stream_.end();
    return ZIPRES_UNSAFE_LINK;
  }
  target->assign(static_cast<std::size_t>(stream_.remaining()), '\0');
  StreamStatus st = StreamStatus::More;
  std::size_t got = 0;
  while (st == StreamStatus::More) {
    const std::size_t n = stream_.read(&(*target)[0] + got, target->size() - got, &st);
    got += n;
    if (n == 0 && st == StreamStatus::More) st = StreamStatus::Failed;
  }
  stream_.end();
  if (st == StreamStatus::Password) return ZIPRES_PASSWORD;
  if (st == StreamStatus::Corrupt) return ZIPRES_CORRUPT;
  if (st != StreamStatus::End) return ZIPRES_FLATE;
  // How deep below the destination the link sits; a path of the caller's own
  // that names its root leaves the link's folder as the only room it has.
  const std::size_t depth = isAbsolute(plan.folder) ? 0 : folderComponents(plan.folder, true).size();
  return linkStaysInside(*target, depth) ? ZIPRES_SUCCESS : ZIPRES_UNSAFE_LINK;
}

unsigned long ZipReader::placeLink(const FilePlan& plan) {
  std::string target;
  const unsigned long checked = linkTarget(plan, &target);
  if (checked != ZIPRES_SUCCESS) return checked;
  const bool absolute = isAbsolute(plan.folder);
  const U16String key = absolute ? plan.folder : baseDir_ + plan.folder;
  if (readyFd_ < 0 || key != readyFolder_) {
    dropReadyFolder();
    readyFd_ = openTargetFolder(plan.folder);
    if (readyFd_ < 0) return ZIPRES_OPEN_FILE;
    readyFolder_ = key;
  }
  // Made under a temporary name and renamed into place, as files are.
  std::string temp;
  if (!os::createTempLink(readyFd_, target, &temp)) return ZIPRES_OPEN_FILE;
  const os::NameResult renamed = os::renameInFolder(readyFd_, temp, plan.file, !keepExisting_);
  if (renamed == os::NameResult::kNamed) return ZIPRES_SUCCESS;
  os::removeFromFolder(readyFd_, temp);
  return renamed == os::NameResult::kExists ? ZIPRES_FILE_EXISTS : ZIPRES_OPEN_FILE;
}

unsigned long ZipReader::checkItem(int index, const unsigned short* path) {
  closePiecewise();
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  // The name first, as GetZipItem describes it: one that cannot be decoded
  // or does not fit is refused before any path is looked at.
  ZIPENTRY64 entry;
  switch (describe(index, &entry)) {
    case Describe::Unreachable:
    case Describe::LongName:
    case Describe::BadName:
      return ZIPRES_CORRUPT;
    default:
      break;
  }
  FilePlan plan;
  const unsigned long planned = planFile(index, path, &plan);
  if (planned != ZIPRES_SUCCESS || plan.directory) return planned;
  ZIPITEMINFO info;
  if (itemInfo(index, &info) != ZIPRES_SUCCESS) return ZIPRES_CORRUPT;
  if (!info.extractable) return ZIPRES_FLATE;
  // The local header and the item's extent, as extraction checks them; a
  // link's target as well.
  const unsigned long opened = openStream();
  if (opened != ZIPRES_SUCCESS) return opened;
  if (plan.link) {
    std::string target;
    return linkTarget(plan, &target);
  }
  stream_.end();
  return ZIPRES_SUCCESS;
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
    // Once names have been found taken (a tree extracted over an earlier
    // copy), a link that would fail first is not tried.
    if (!namesTaken_ || keepExisting_) {
      const os::NameResult linked = os::linkUnnamedFile(fd, readyFd_, file);
      if (linked == os::NameResult::kNamed) return ZIPRES_SUCCESS;
      if (linked != os::NameResult::kExists) return ZIPRES_OPEN_FILE;
      if (keepExisting_) return ZIPRES_FILE_EXISTS;
      namesTaken_ = true;
    }
    // Something is at the name: the complete file takes a temporary name
    // only now and is renamed over it at once, which replaces it in one step.
    if (!os::linkUnnamedFileAsTemp(fd, readyFd_, &named)) return ZIPRES_OPEN_FILE;
  }
  // A run killed while a file had its temporary name leaves the name behind;
  // the first file of a later run that takes one in the folder removes such
  // names.
  removeStaleTemps();
  const os::NameResult renamed = os::renameInFolder(readyFd_, named, file, !keepExisting_);
  if (renamed == os::NameResult::kNamed) return ZIPRES_SUCCESS;
  os::removeFromFolder(readyFd_, named);
  return renamed == os::NameResult::kExists ? ZIPRES_FILE_EXISTS : ZIPRES_OPEN_FILE;
}

void ZipReader::removeStaleTemps() {
  // Older than any name a run keeps for the moment between a link and a rename.
  constexpr int kStaleSeconds = 2;
  if (cleanedFolders_.insert(text::utf16ToUtf8(readyFolder_.data(), readyFolder_.size())).second) {
    os::removeStaleTempFiles(readyFd_, kStaleSeconds);
  }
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

