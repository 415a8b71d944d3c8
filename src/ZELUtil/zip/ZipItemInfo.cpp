// What a lister needs beyond ZIPENTRY: an item's description from its central
// entry alone (method, encryption, CRC-32, Unix mode), so that items this
// reader cannot extract are still listed; the code page of names stored
// without the UTF-8 flag; and the diagnosis of a file that does not open.
//
// Nothing here reads item data or changes what the classic calls return: the
// description leaves the remembered entry and a piecewise extraction as they
// were.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text/codepage.h"
#include "os/dirs.h"
#include "os/file.h"
#include "common/time/filetime.h"
#include "zip/ZipAes.h"
#include "zip/ZipFormat.h"
#include "zip/ZipMethods.h"
#include "zip/ZipHandleImpl.h"
#include "zip/ZipReaderImpl.h"

namespace zel {
namespace zip {

namespace {


FILETIME toFILETIME(filetime::FileTime ft) {
  FILETIME out;
  out.dwLowDateTime = static_cast<unsigned int>(ft & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<unsigned int>(ft >> 32);
  return out;
}

// The methods and encryptions the item stream undoes.
bool canExtract(unsigned int method, unsigned int encryption) {
  return (method == 0 || method == 8 || isExtraMethod(method)) &&
         (encryption == ZIPENC_NONE || encryption == ZIPENC_TRADITIONAL || encryption == ZIPENC_AES);
}

}  // namespace

bool ZipReader::itemName(text::U16String* out) {
  const unsigned char* extra =
      readCentral(cursorPos_ + kCentralHeaderSize + cursor_.nameLength, cursor_.extraLength);
  if (!decodeItemName(cursorName_, cursor_.flags, nameCodePage_, extra, extra != nullptr ? cursor_.extraLength : 0,
                      out)) {
    out->clear();
    return false;
  }
  // A zero unit would end the name early for the caller, so the name is cut
  // there before cleaning: what is cleaned is what the caller sees.
  out->resize(static_cast<std::size_t>(std::find(out->begin(), out->end(), 0) - out->begin()));
  *out = cleanItemName(*out);
  return true;
}

unsigned long ZipReader::setNameCodePage(unsigned int codePage) {
  if (codePage != kNamesAuto && codePage != kNamesCp437 && codePage != kNamesGbk) return ZIPRES_BAD_ARGUMENTS;
  if (codePage != nameCodePage_) {
    nameCodePage_ = codePage;
    lastIndex_ = -1;  // the remembered entry holds a name in the old code page
  }
  return ZIPRES_SUCCESS;
}

unsigned long ZipReader::itemInfo(int index, ZIPITEMINFO* info) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= count_) return ZIPRES_BAD_ARGUMENTS;
  // The cursor stays on the item, as GetZipItem leaves it: a lister that
  // goes through the items in order then reads each central entry once.
  unsigned long r = ZIPRES_CORRUPT;
  if (moveTo(index)) {
    const CentralHeader& e = cursor_;
    std::memset(info, 0, sizeof *info);
    info->index = index;
    // A name is never cut (a cut name is another path): one that does not
    // fit, or cannot be decoded, is left empty and the reason given.
    text::U16String name;
    const std::size_t limit = sizeof(info->name) / sizeof(info->name[0]) - 1;
    if (!itemName(&name)) {
      info->nameProblem = ZIPNAME_UNDECODABLE;
    } else if (name.size() > limit) {
      info->nameProblem = ZIPNAME_TOO_LONG;
    } else {
      std::copy(name.begin(), name.end(), info->name);
    }
    info->storedNameLength = e.nameLength;

    info->method = e.method;
    info->flags = e.flags;
    info->utf8Name = (e.flags & kFlagUtf8Name) != 0;
    info->crc32 = e.crc32;
    info->compressedSize = cursor_.sizes.compressed;
    info->uncompressedSize = cursor_.sizes.uncompressed;
    info->versionMadeBy = e.versionMadeBy;
    info->externalAttributes = e.externalAttributes;
    info->attributes = itemAttributes(e.versionMadeBy, e.externalAttributes);
    // Archivers that record no attributes (MS-DOS, Java) mark folders by the
    // trailing '/' alone.
    if (!cursorName_.empty() && cursorName_.back() == '/') info->attributes |= os::kAttrDirectory;
    if ((e.versionMadeBy >> 8) == kHostUnix) info->unixMode = e.externalAttributes >> 16;

    // The central extra field follows the name; it holds the AES block and
    // the modification time of the extended-timestamp block.
    ZIPENTRY times{};
    const filetime::SystemTime st = filetime::dosToSystemTime(static_cast<std::uint16_t>(e.dosDateTime >> 16),
                                                              static_cast<std::uint16_t>(e.dosDateTime & 0xFFFF));
    filetime::FileTime local = 0;
    if (filetime::systemTimeToFileTime(st, local)) {
      times.writeTime = toFILETIME(filetime::localFileTimeToFileTime(local));
    }
    const unsigned char* extra = readCentral(cursorPos_ + kCentralHeaderSize + e.nameLength, e.extraLength);
    std::vector<unsigned char> extraCopy;
    if (extra != nullptr) {
      extraCopy.assign(extra, extra + e.extraLength);
      readExtendedTimes(extraCopy.data(), extraCopy.size(), times);
    }
    info->writeTime = times.writeTime;

    if ((e.flags & kFlagEncrypted) != 0) {
      info->encryption = ZIPENC_TRADITIONAL;
      if ((e.flags & kFlagStrongEncryption) != 0) info->encryption = ZIPENC_STRONG;
    }
    if (e.method == kMethodAes) {
      info->encryption = ZIPENC_AES;
      AesParams aes;
      const unsigned char* data = nullptr;
      std::size_t size = 0;
      if (findExtraBlock(extraCopy.data(), extraCopy.size(), kExtraAes, &data, &size) &&
          decodeAesBlock(data, size, &aes)) {
        info->aesBits = static_cast<unsigned int>(aesKeySize(aes.strength) * 8);
        info->method = aes.method;
      }
    }
    // An AES item without a readable AES block keeps method 99, which no
    // stream undoes.
    info->extractable = canExtract(info->method, info->encryption);
    r = ZIPRES_SUCCESS;
  }
  return r;
}

int ZipReader::checkFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return ZIPFILE_MISSING;
  if (ec || std::filesystem::is_directory(status)) return ZIPFILE_UNREADABLE;
  const int fd = os::openForRead(path);
  if (fd == os::kInvalidFd) return ZIPFILE_UNREADABLE;
  const std::int64_t size = os::fileSize(fd);
  if (size < 0) {
    os::closeFile(fd);
    return ZIPFILE_UNREADABLE;
  }
  // The first four bytes tell a cut archive from another kind of file: a
  // local header, or the marker that opens a split archive.
  unsigned char head[4] = {0, 0, 0, 0};
  const bool startsAsZip = os::readFileAt(fd, 0, head, 4) == 4 && head[0] == 'P' && head[1] == 'K' &&
                           ((head[2] == 3 && head[3] == 4) || (head[2] == 7 && head[3] == 8));
  std::unique_ptr<ZipReader> reader;
  const unsigned long r =
      ZipReader::open(ZipSource::fromFd(fd, true, 0, static_cast<std::uint64_t>(size)), nullptr, &reader);
  if (r == ZIPRES_SUCCESS) return ZIPFILE_OK;
  if (r == ZIPRES_CORRUPT) return ZIPFILE_INCONSISTENT;
  return startsAsZip ? ZIPFILE_TRUNCATED : ZIPFILE_NOT_ZIP;
}

}  // namespace zip
}  // namespace zel

