// The reader object behind a reader HZIP: the archive source, the end record,
// the central directory cursor, item descriptions and the name rules.
//
// Extraction (ZipExtract.cpp, ZipExtractItems.cpp) adds the three ways out of
// the archive on top of the item stream (ItemStream.h); the reader owns one
// stream so that one input buffer and one inflate state serve every item.
#ifndef ZELUTIL_ZIP_ZIPREADER_INTERNAL_H
#define ZELUTIL_ZIP_ZIPREADER_INTERNAL_H

#include <zelUtil/zip/ZipReader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text/utf.h"
#include "zip/ItemStream.h"
#include "zip/ZipFormat.h"
#include "zip/ZipSource.h"
#include "zip/ZipNames.h"

namespace zel {
namespace zip {

// Where an item's local extra field and data lie (absolute positions).
struct LocalLayout {
  std::uint64_t extraPos = 0;
  std::uint16_t extraLength = 0;
  std::uint64_t dataPos = 0;
  // The extra field when it came in with the header (valid until the next
  // header is read), else null.
  const unsigned char* extra = nullptr;
};

// The name as ZIPENTRY shows it: drive prefixes, leading separators and ".."
// components that climb out are removed (see the definition). The result
// joined to a directory stays inside it.
text::U16String cleanItemName(const text::U16String& name);

// Windows attribute bits of an item from its "version made by" and external
// attributes.
std::uint32_t itemAttributes(std::uint16_t versionMadeBy, std::uint32_t externalAttributes);

// Sets writeTime, accessTime and creationTime from the first extended-timestamp
// block of a local extra field; times the block does not carry are left alone.
// Never reads outside extra[0..length).
void readExtendedTimes(const unsigned char* extra, std::size_t length, ZIPENTRY& entry);
void readExtendedTimes(const unsigned char* extra, std::size_t length, ZIPENTRY64& entry);

// The central directory entry under the cursor, with its sizes and offset in
// full (from its ZIP64 block where the 32-bit fields are saturated).
struct CentralCursor : CentralHeader {
  ItemSizes sizes;
};

class UnzipRun;

class ZipReader {
 public:
  // Opens the archive in src. On success stores the reader in *out and
  // returns ZIPRES_SUCCESS; otherwise ZIPRES_OPEN_FILE (no usable end record).
  static unsigned long open(std::unique_ptr<ZipSource> src, const char* password,
                            std::unique_ptr<ZipReader>* out);
  ~ZipReader();
  // ZipItemInfo.cpp: what CheckZipFile tells of the file at path.
  static int checkFile(const std::string& path);

  unsigned long getItem(int index, ZIPENTRY* entry);
  unsigned long getItem64(int index, ZIPENTRY64* entry);
  unsigned long findItem(const unsigned short* name, bool ignoreCase, int* index, ZIPENTRY* entry);
  void setBaseDir(const unsigned short* dir);
  // Method and encryption flag of item index, from its central entry. The
  // cursor comes back to where it was. ZIPRES_CORRUPT when the central
  // directory cannot be walked to the item.
  unsigned long itemMethod(int index, int* method, bool* encrypted);
  // ZipItemInfo.cpp: the central entry's description of item index, and the
  // code page of names stored without the UTF-8 flag.
  unsigned long itemInfo(int index, ZIPITEMINFO* info);
  unsigned long setNameCodePage(unsigned int codePage);

  // ZipExtract.cpp.
  unsigned long unzipToFile(int index, const unsigned short* path);
  // What unzipToFile would refuse the item and path for before it makes
  // anything (CheckUnzipItem).
  unsigned long checkItem(int index, const unsigned short* path);
  unsigned long unzipToHandle(int index, void* handle);
  unsigned long unzipToMemory(int index, void* buffer, unsigned int length);
  // ZipExtractItems.cpp: a list of items to files, decoded ahead by workers.
  unsigned long unzipItems(UNZIPITEM* items, unsigned int count, unsigned int workers, UNZIPPED done,
                           void* context);

  // Abandons a piecewise extraction into memory, if one is under way.
  void closePiecewise();

  // ZipCopyItem.cpp: an item as it lies in the archive, for copying it into
  // another archive without decoding it. Positions are absolute in the source.
  struct RawItem {
    std::string central;          // its central entry: header, name, extra field, comment
    std::uint64_t localPos = 0;   // its local header
    std::uint64_t localSize = 0;  // the local header with its name and extra field
    ItemSizes sizes;              // from the central entry, ZIP64 block applied
    std::uint32_t crc32 = 0;      // as the central entry gives it
    bool descriptor = false;      // the local header says a data descriptor follows
    bool zip64Local = false;      // the local header carries a ZIP64 block
  };
  // Describes item index for a copy after checking, as extraction does, that
  // its local header names it and that its extent is its own: ZIPRES_CORRUPT
  // otherwise, ZIPRES_BAD_ARGUMENTS for an index out of range.
  unsigned long rawItem(int index, RawItem* raw);
  // Reads n bytes at absolute position pos; false when they are not all there.
  bool readRaw(std::uint64_t pos, void* buf, std::size_t n) const { return src_->readExact(pos, buf, n); }

  // Options of extraction to files (SetUnzipKeepExisting, SetUnzipUnixModes).
  void setKeepExisting(bool on) { keepExisting_ = on; }
  void setUnixModes(bool on) { unixModes_ = on; }
  void setLinks(bool on) { links_ = on; }

  // An item bound for a file, as unzipToFile works it out before it makes
  // anything: its description, where it goes and the mode it gets.
  struct FilePlan {
    ZIPENTRY64 entry;
    bool directory = false;
    text::U16String folder;  // the folder part of the path (with its separator); a directory's whole path
    std::string file;        // the file part, UTF-8
    unsigned int mode = 0;   // permission bits to give the file, 0: the default
    bool link = false;       // a symbolic link to restore as one (setLinks)
  };

 private:
  friend class UnzipRun;  // ZipExtractItems.cpp: a list extracted with workers

  // LongName: described, but the cleaned name does not fit ZIPENTRY's name,
  // which is left empty.
  enum class Describe { Ok, Unreachable, BadLocal, BadExtra, LongName, BadName };
  enum class LocalCheck { Ok, Bad, NameMismatch };

  ZipReader() = default;
  bool locateEndRecord();
  // Takes the counts and the central directory's place from a ZIP64 end
  // record, when a locator sits at locatorPos; false when there is none.
  bool locateZip64End(std::uint64_t locatorPos);
  // Walks the whole central directory once: every entry must be sound, the
  // entries must fill exactly the size the end record gives, and their number
  // must be its count. Records where each entry starts.
  bool checkDirectory();
  // The sizes and offset of the central entry h at archive offset pos, from
  // its ZIP64 block where its fields are saturated.
  ItemSizes centralSizes(std::uint64_t pos, const CentralHeader& h);
  // Moves the cursor to index (0 <= index < count); false when the central
  // directory cannot be walked that far.
  bool moveTo(int index);
  bool readCursorEntry();
  // Reads n bytes of the central directory at archive offset pos through a
  // read-ahead window; the pointer is valid until the next call.
  const unsigned char* readCentral(std::uint64_t pos, std::size_t n);
  // Reads and checks the local header of e (whose stored name is name), in
  // one read with its name and extra field when they are where the central
  // entry suggests.
  LocalCheck checkLocalHeader(const CentralCursor& e, const std::string& name, LocalLayout* layout);
  // Up to n bytes of the archive at absolute position at, through the local
  // window; *got is how many there are (fewer only where the source ends).
  // Null on a read error. Valid until the next call.
  const unsigned char* readLocal(std::uint64_t at, std::size_t n, long long* got);
  // True when an item's local extent, [start, end) in archive offsets (local
  // header to the end of its data), overlaps neither the central directory
  // nor any other item.
  bool extentIsOwn(std::uint64_t start, std::uint64_t end);
  // The description of item index for an extraction: the remembered entry when
  // it is that item, otherwise describe(); false when the directory cannot be
  // walked to it. Leaves the cursor on the item.
  bool entryFor(int index, ZIPENTRY64* entry);
  // Fills *entry for item index (as GetZipItem, without the cache). After
  // BadLocal or BadExtra the entry still holds what the central entry tells.
  Describe describe(int index, ZIPENTRY64* entry);
  // The stored name of the item under the cursor as UTF-16, decoded as its
  // UTF-8 flag, its Unicode Path block and nameCodePage_ call for
  // (ZipNames.h), cut at a zero unit and cleaned. False, with *out empty,
  // when the name cannot be decoded.
  bool itemName(text::U16String* out);
  // Opens the data stream of the item at the cursor after checking its local
  // header and its extent: ZIPRES_SUCCESS, ZIPRES_CORRUPT for a name that
  // differs from the central one or an extent shared with another item or
  // the central directory, ZIPRES_FLATE for any other local header fault.
  unsigned long openStream();
  // Opens (making what is missing) the folder an output path's folder part
  // names: under the base directory unless it names its own root. -1 when a
  // folder cannot be made or opened, or a link stands in the way. *made
  // (when given) tells whether this reader made that folder, now or before.
  int openTargetFolder(const text::U16String& folder, bool* made = nullptr);
  // Opens the base directory, making the levels of it that are missing.
  int openBaseFolder();
  // The folder item of plan: made, and given its recorded mode when this
  // reader made it; nothing at all for a name that comes to the base itself.
  unsigned long makeFolder(const FilePlan& plan);
  // Sets the folder modes held back for the close (see makeFolder).
  void setHeldFolderModes();
  int walkFolderChain(const std::vector<std::string>& components);
  void dropReadyFolder();
  void dropFolderChain();
  // Checks item index and the output path and plans the item's file; leaves
  // the cursor on the item. The result unzipToFile gives for a failure here.
  unsigned long planFile(int index, const unsigned short* path, FilePlan* plan);
  // The permission bits the planned file is made with, and those to set once
  // its data checks out (0: none).
  void fileModes(const FilePlan& plan, unsigned* createMode, unsigned* setMode) const;
  // Makes the planned file ahead of its turn, without a name: only when files
  // are made unnamed and the ready folder is the file's, so that nothing of
  // it can be seen before its turn and no folder is made early. -1 when it is
  // not made (placeFile makes it in its turn); *setMode as fileModes gives.
  int createAhead(const FilePlan& plan, unsigned* setMode);
  // Writes a decoded item to fd and, when it checked out, sets the file's
  // times and with mode nonzero its permission bits; the result the item's
  // extraction has so far. Touches nothing of a reader, so any thread may
  // run it.
  static unsigned long fillFile(int fd, const ZIPENTRY64& entry, unsigned int mode, const DecodedItem& decoded);
  // Names (after a failure: drops) a file made by createAhead and filled with
  // the result filled, and closes it; the item's result.
  unsigned long finishAhead(int fd, const FilePlan& plan, unsigned long filled);
  // Restores the planned link from the open data stream (its target), when
  // the target stays inside the destination; the tail of unzipToFile.
  unsigned long placeLink(const FilePlan& plan);
  // Reads the planned link's target from the open data stream (and closes
  // it); ZIPRES_UNSAFE_LINK when the target would lead out.
  unsigned long linkTarget(const FilePlan& plan, std::string* target);
  // Makes the planned file from decoded (the whole item, decoded ahead) or,
  // when it is null, from the open data stream; the tail of unzipToFile.
  unsigned long placeFile(const FilePlan& plan, const DecodedItem* decoded);
  // Extracts the item behind an open stream (or already decoded: decoded not
  // null) to fd; the shared tail of unzipToFile and unzipToHandle. The
  // file's times, and with mode nonzero its permission bits, are set only
  // once its size and CRC-32 check out.
  unsigned long copyToFd(int fd, const ZIPENTRY64& entry, unsigned int mode, const DecodedItem* decoded);
  // Opens a new file for an item's data in the ready folder, with permission
  // bits mode less the umask: unnamed where the system offers that, else
  // under a temporary name (*temp). -1 on failure.
  int createItemFile(unsigned mode, std::string* temp);
  // Gives the complete item file fd (unnamed when temp is empty) the name
  // file in the ready folder, replacing what is there unless keepExisting_.
  unsigned long nameItemFile(int fd, const std::string& temp, const std::string& file);
  // Once a run in the ready folder: removes the temporary names a killed run
  // left there (os::removeStaleTempFiles).
  void removeStaleTemps();
  const char* password() const { return hasPassword_ ? password_.c_str() : nullptr; }

  std::unique_ptr<ZipSource> src_;
  std::string password_;
  bool hasPassword_ = false;

  std::uint32_t count_ = 0;
  std::uint64_t centralOffset_ = 0;
  std::uint64_t bias_ = 0;  // absolute position = bias_ + an archive offset

  int cursorIndex_ = 0;
  std::uint64_t cursorPos_ = 0;  // archive offset of the cursor's entry
  bool cursorOk_ = false;
  CentralCursor cursor_;
  // Archive offsets of the central entries reached so far whose index is a
  // multiple of kEntryStride: entryPos_[k] is entry k * kEntryStride.
  static constexpr std::size_t kEntryStride = 64;
  std::vector<std::uint64_t> entryPos_;
  std::string cursorName_;  // the stored name of the cursor's entry
  AesParams cursorAes_;     // the AES block of the cursor's entry, if any
  std::vector<unsigned char> window_;
  std::uint64_t windowPos_ = 0;
  // A window of the archive read at the last local header that was not in
  // it: [localPos_, localPos_ + localLength_) absolute.
  std::vector<unsigned char> localWindow_;
  std::uint64_t localPos_ = 0;
  std::size_t localLength_ = 0;
  // The layout of the last item described successfully, so that opening its
  // data right after does not read its header again.
  int layoutIndex_ = -1;
  LocalLayout layout_;

  // Every item's local header offset, sorted, each with the greatest of the
  // least ends (header, name and data, without the extra field) of the items
  // before it (while being built: its own least end); built on the first
  // extraction. 16 bytes an item: the one table that grows with the archive.
  struct Extent {
    std::uint64_t start;
    std::uint64_t end;
  };
  bool extentsReady_ = false;
  std::vector<Extent> extents_;
  std::uint64_t centralSize_ = 0;
  bool zip64End_ = false;  // the counts came from a ZIP64 end record

  int lastIndex_ = -1;
  ZIPENTRY64 last_{};

  int openItem_ = -1;  // item under piecewise extraction into memory
  ItemStream stream_;
  ScratchBuffer extractBuffer_;  // grows to the largest item taken whole

  unsigned int nameCodePage_ = kNamesAuto;  // of names without the UTF-8 flag

  text::U16String baseDir_;
  // The folder (base included) that the last file went into, held open: the
  // next file for the same folder goes straight into it.
  text::U16String readyFolder_;
  int readyFd_ = -1;
  // The base folder and the folders below it on the way to the last
  // relative folder, held open: the next folder walks on from the part of
  // the path the two share (items of a tree come folder by folder).
  int chainBaseFd_ = -1;
  std::vector<std::pair<std::string, int>> folderChain_;
  // Files are made unnamed and linked into place when they are complete,
  // unless the system refuses unnamed files. An unnamed file that replaces
  // another takes a temporary name just before its rename over it.
  bool unnamedFiles_ = true;
  bool namesTaken_ = false;  // a name was found taken: replacements are likely
  std::unordered_set<std::string> cleanedFolders_;  // folders removeStaleTemps has done
  // Folders this reader made (folderKey in ZipExtract.cpp): only those take a
  // recorded mode. Modes that would lock the owner out of a folder, with the
  // folder's descriptor, until the close.
  std::unordered_set<std::string> madeFolders_;
  std::vector<std::pair<int, unsigned>> heldFolderModes_;
  bool keepExisting_ = false;  // never replace what is at an item's path
  bool unixModes_ = false;     // give files the permission bits a Unix host recorded
  bool links_ = false;         // restore symbolic links that stay inside the destination
  int runUmask_ = -1;          // the umask during a run of UnzipItems, -1 otherwise
};

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPREADER_INTERNAL_H
