// ZIP reader: listing archives and extracting their items.
//
// An archive is opened from a file, from a block of memory or from a seekable
// handle (on Linux a file descriptor, passed as (void*)(intptr_t)fd). Its items
// are described by index (GetZipItem) or found by name (FindZipItem), and
// extracted to a file under the reader's base directory, to a caller's handle,
// or into a caller's buffer in pieces (UnzipItem). Every function taking an HZIP
// returns a ZIPRES_* code and records it as the reader's most recent result
// (see FormatZipMessageU); the open functions return null on failure and leave
// the reason there.
//
// Encrypted items are read with the password given at open: the traditional
// PKWARE scheme, and AES (128, 192 or 256 bits, AE-1 or AE-2, as 7-Zip and
// WinZip write it). An AES item is checked whole before any of it is
// delivered: a password its verifier refuses gives ZIPRES_PASSWORD, an
// authentication code that does not match the data (changed bytes, or the
// rare wrong password the verifier lets through) gives ZIPRES_CORRUPT.
// Each AES item's key costs a derivation of its own; once an AES item is
// read, the reader starts one helper thread that derives the keys of the AES
// items after it while the caller works, and stops it when the reader is
// closed.
//
// Before an item's data is trusted, its structure is checked: its local
// header must name the same item as its central directory entry, and its
// extent in the archive (local header, name, extra field and data) must not
// overlap the central directory or any other item's extent. An item that fails
// either is ZIPRES_CORRUPT, and nothing is written for it. Its data must then
// end where the directory's sizes say and match its CRC-32, else
// ZIPRES_CORRUPT (or ZIPRES_FLATE for a damaged stream) again.
#ifndef ZELUTIL_ZIP_ZIPREADER_H
#define ZELUTIL_ZIP_ZIPREADER_H

#include <zelUtil/zelExport.h>
#include <zelUtil/zip/ZipHandle.h>

#if defined(_WIN32)
#  include <windows.h>
#elif !defined(ZEL_FILETIME_DEFINED)
#  define ZEL_FILETIME_DEFINED
// A point in time in 100-nanosecond units since 1601-01-01 UTC, split in two
// 32-bit halves (the layout Windows uses).
struct FILETIME {
  unsigned int dwLowDateTime;
  unsigned int dwHighDateTime;
};
#endif

// The description of one item. For index -1, GetZipItem puts the number of
// items into index and zeros everywhere else.
struct ZIPENTRY {
  int index;
  // UTF-16, zero-terminated, cleaned so that it never starts with a drive
  // letter ("C:") or a separator and never climbs out with "..": safe to join
  // to a directory. A cleaned name of 260 units or more is never cut (a cut
  // name is another path), and a name is never guessed (see
  // SetUnzipNameCodePage): GetZipItem then gives ZIPRES_CORRUPT and an empty
  // name.
  unsigned short name[260];
  // Windows attribute bits: 0x01 read-only, 0x02 hidden, 0x04 system,
  // 0x10 directory, 0x20 archive. An item whose stored name ends in '/' is a
  // directory whatever its external attributes say.
  unsigned int attributes;
  FILETIME accessTime;
  FILETIME creationTime;
  FILETIME writeTime;
  unsigned int compressedSize;  // as stored, encryption header included
  unsigned int uncompressedSize;
};

// ZIPENTRY with sizes in 64 bits, for items of 4 GiB and more (ZIP64).
struct ZIPENTRY64 {
  int index;
  unsigned short name[260];
  unsigned int attributes;
  FILETIME accessTime;
  FILETIME creationTime;
  FILETIME writeTime;
  unsigned long long compressedSize;
  unsigned long long uncompressedSize;
};

// Opens an archive file (UTF-16 name). password may be null. The whole
// central directory is walked at open: when its entries do not fill exactly
// the size the end record gives, or their number is not the end record's
// count (ZIP64 values included), the archive is refused with ZIPRES_CORRUPT,
// so that no item is ever hidden. (An end record whose 16-bit count wrapped
// past 65535 items, as some writers leave it without a ZIP64 record, is read
// by the entries it holds.)
ZEL_API HZIP OpenZip(const unsigned short* fileName, const char* password);
// Opens an archive held in memory. The block is read in place: it must stay
// valid and unchanged until CloseZipU.
ZEL_API HZIP OpenZip(void* data, unsigned int length, const char* password);
// Opens an archive behind a seekable handle, starting at its current position.
// The handle stays the caller's: CloseZipU does not close it.
ZEL_API HZIP OpenZipHandle(void* handle, const char* password);

// Describes item index (or, for -1, gives the number of items). Abandons a
// piecewise extraction into memory. An item whose sizes do not fit ZIPENTRY's
// 32-bit fields is described with both sizes 0xFFFFFFFF and the result
// ZIPRES_TOO_LARGE; GetZipItem64 gives its true sizes.
ZEL_API unsigned long GetZipItem(HZIP hz, int index, ZIPENTRY* entry);
// As GetZipItem, with 64-bit sizes: describes every item, ZIP64 ones included.
ZEL_API unsigned long GetZipItem64(HZIP hz, int index, ZIPENTRY64* entry);
// Finds the first item whose stored name equals name (ASCII letters folded when
// ignoreCase). index and entry may be null; when not found, *index is -1.
ZEL_API unsigned long FindZipItem(HZIP hz, const unsigned short* name, bool ignoreCase, int* index,
                                  ZIPENTRY* entry);
// Tells how item index is stored, from its central directory entry: *method
// (0 stored, 8 deflated; for an AES item the method under the encryption) and
// *encrypted (traditional or AES encryption); either may be null. Reads no item data and leaves any piecewise extraction alone. Not part
// of the classic interface: it lets a lister report what ZIPENTRY does not.
ZEL_API unsigned long GetZipItemMethod(HZIP hz, int index, int* method, bool* encrypted);
// ---- Beyond the classic interface: what a lister or a tool needs ----------

// Encryption of an item, as its central entry declares it.
constexpr unsigned int ZIPENC_NONE = 0;
constexpr unsigned int ZIPENC_TRADITIONAL = 1;  // traditional PKWARE encryption
constexpr unsigned int ZIPENC_AES = 2;          // WinZip AES (method 99)
constexpr unsigned int ZIPENC_STRONG = 3;       // PKWARE strong encryption (flag bit 6)

// What the central directory tells of an item, whether or not this reader
// can extract it (GetZipItem refuses an item of another method or encryption
// with ZIPRES_CORRUPT; this description still lists it).
struct ZIPITEMINFO {
  int index;
  unsigned short name[260];  // cleaned as ZIPENTRY's name
  unsigned int method;       // compression method; for AES, the one inside it
  unsigned int encryption;   // ZIPENC_*
  unsigned int aesBits;      // 128, 192 or 256 for ZIPENC_AES, else 0
  bool extractable;          // the method and encryption are ones this reader undoes
  bool utf8Name;             // flag bit 11: the stored name is UTF-8
  unsigned int flags;        // general purpose flags of the central entry
  unsigned int crc32;
  unsigned long long compressedSize;  // as stored, encryption overhead included
  unsigned long long uncompressedSize;
  FILETIME writeTime;  // central extended-timestamp time, else the DOS time taken as local
  unsigned int attributes;          // Windows bits, as ZIPENTRY's
  unsigned int unixMode;            // mode recorded by a Unix host (type and permissions), else 0
  unsigned int versionMadeBy;
  unsigned int externalAttributes;
  // ZIPNAME_OK, or why name is empty: no item is extracted without its name.
  unsigned int nameProblem;
  unsigned int storedNameLength;  // bytes of the name as stored
};

// Why ZIPITEMINFO's name is empty. GetZipItem and UnzipItem refuse such an
// item with ZIPRES_CORRUPT.
constexpr unsigned int ZIPNAME_OK = 0;
constexpr unsigned int ZIPNAME_TOO_LONG = 1;     // the cleaned name has 260 units or more
constexpr unsigned int ZIPNAME_UNDECODABLE = 2;  // not valid in the encoding it is stored in

// Describes item index from its central entry alone: reads no local header and
// no data, and leaves the remembered entry and any piecewise extraction as
// they were. Going through the items in order costs one pass over the
// central directory. ZIPRES_BAD_ARGUMENTS for an index out of range or
// a null info; ZIPRES_CORRUPT when the central directory cannot be walked to
// the item.
ZEL_API unsigned long GetZipItemInfo(HZIP hz, int index, ZIPITEMINFO* info);

// Code page of the names stored without the UTF-8 flag (bit 11):
//   65001 (the default): a valid UTF-8 name is UTF-8 (what many writers
//         store without the flag), any other is code page 437, as the
//         format says;
//   437:  code page 437 always;
//   936:  GBK, as archivers on Chinese Windows write them, when the name is
//         valid GBK, else valid UTF-8.
// A name with the flag is UTF-8 whatever the code page; an Info-ZIP Unicode
// Path block (0x7075) made for the stored name wins over all of these. A name
// not valid in the encoding it is read in is never shown with replacement
// characters: GetZipItem refuses the item (ZIPRES_CORRUPT) and
// GetZipItemInfo leaves its name empty (ZIPNAME_UNDECODABLE). Names given by
// GetZipItem, GetZipItemInfo and so the paths extracted follow it;
// FindZipItem still compares stored bytes. ZIPRES_BAD_ARGUMENTS for another
// code page.
ZEL_API unsigned long SetUnzipNameCodePage(HZIP hz, unsigned int codePage);

// How an archive file that OpenZip refuses (ZIPRES_OPEN_FILE) is at fault.
constexpr int ZIPFILE_OK = 0;          // it opens
constexpr int ZIPFILE_MISSING = 1;     // no such file
constexpr int ZIPFILE_UNREADABLE = 2;  // a folder, or no permission to read it
constexpr int ZIPFILE_NOT_ZIP = 3;     // no end record and nothing that starts a ZIP archive
constexpr int ZIPFILE_TRUNCATED = 4;   // starts as a ZIP archive, but its end is missing or cut
// The end record's count or directory size disagrees with the entries its
// central directory holds (OpenZip's result is then ZIPRES_CORRUPT).
constexpr int ZIPFILE_INCONSISTENT = 5;
// Examines the file fileName (UTF-16) without keeping it open.
ZEL_API int CheckZipFile(const unsigned short* fileName);

// Sets the directory under which relative output paths are extracted. An empty
// text means the process's current directory.
ZEL_API unsigned long SetUnzipBaseDir(HZIP hz, const unsigned short* dir);

// Runs the checks UnzipItem to a file makes of item index and path before
// it makes anything, and gives the result it would give for a failure there:
// ZIPRES_CORRUPT for an item whose name cannot be decoded or does not fit
// ZIPENTRY (or whose central entry cannot be reached), ZIPRES_BAD_ARGUMENTS
// for a path holding control characters, ZIPRES_OPEN_FILE for a path with no
// file name, ZIPRES_FLATE for a method or encryption the reader cannot undo,
// what extraction gives for a local header or an extent at fault, and with
// SetUnzipLinks ZIPRES_UNSAFE_LINK for a link leading out; else
// ZIPRES_SUCCESS. Reads no item data (but a link's target) and makes
// nothing: a tester that calls it before reading an item into memory fails
// exactly the items that extraction would refuse before writing.
ZEL_API unsigned long CheckUnzipItem(HZIP hz, int index, const unsigned short* path);
// Extracts an item to a file. A relative path lands under the base directory,
// whose missing folders are created; a directory item creates the directory.
// All or nothing: the data goes to a new file in the target folder, without a
// name or under a temporary one, and replaces the target (a file or a link,
// never followed) only once its size and CRC-32 check out and its times and
// read-only bit are set. On failure
// no new file remains and an existing one is untouched (folders made for the
// item may stay). Below the base directory no symbolic link is followed
// (ZIPRES_OPEN_FILE); the base directory itself may be one. A path holding
// control characters is refused (ZIPRES_BAD_ARGUMENTS).
ZEL_API unsigned long UnzipItem(HZIP hz, int index, const unsigned short* path);
// Whether UnzipItem to a file leaves whatever is already at the output path
// (a file, a folder, a link) alone: the item is then extracted and checked
// as usual, but not put in place, and the result is ZIPRES_FILE_EXISTS.
// Off by default (an existing file is replaced). Lets a tool ask before it
// replaces a file without looking at every path first.
ZEL_API unsigned long SetUnzipKeepExisting(HZIP hz, bool on);
// Whether UnzipItem to a file gives it the permission bits (mode & 0777) that
// a Unix host recorded for the item, set with its times once the data checks
// out. Items of another kind than a plain file (links, devices) and items
// from other hosts keep the default mode. Off by default.
ZEL_API unsigned long SetUnzipUnixModes(HZIP hz, bool on);
// Whether UnzipItem to a file restores an item that a Unix host recorded as
// a symbolic link (mode S_IFLNK, the target as the item's data) as a link.
// Only a target that stays inside the base directory is restored: not
// absolute, and with ".." only at its start, climbing no higher than the
// link's own folder lies below the base (for an output path that names its
// root, not at all). Any other link item gives ZIPRES_UNSAFE_LINK and nothing
// is made. The link replaces what is at its path as a file would (or, with
// SetUnzipKeepExisting, leaves it). Off by default: a link item is then
// extracted as a plain file holding the target's text. UnzipItemHandle and
// extraction into memory always deliver the target's text.
ZEL_API unsigned long SetUnzipLinks(HZIP hz, bool on);
// Extracts an item into memory, one buffer-full per call: ZIPRES_MORE_DATA
// means the buffer is full and more follows (call again with the same index);
// ZIPRES_SUCCESS ends the item, the last piece holding the rest of
// uncompressedSize.
ZEL_API unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned int length);
// Extracts an item at the current position of a caller's handle, which stays
// open.
ZEL_API unsigned long UnzipItemHandle(HZIP hz, int index, void* handle);

// ---- many items at once -------------------------------------------------

// One item for UnzipItems: what UnzipItem to a file takes.
struct UNZIPITEM {
  int index;
  const unsigned short* path;  // the output path, as UnzipItem's
  unsigned long result;        // out: what UnzipItem would have returned
};

// Called on the caller's thread after each item is done, in the order of the
// list. Returning nonzero stops the run: later items are not extracted and
// keep the result they had.
typedef int (*UNZIPPED)(void* context, const UNZIPITEM* item);

// Extracts the count items of the list to files, in its order, each as
// UnzipItem to a file would (same checks, results and options), with up to
// workers threads in all: the caller's thread makes folders and files while
// the others read and inflate items ahead of it and write their data into
// files that have no name yet (0: one thread per processor core; 1: none
// besides the caller's, which does everything). Only the caller's thread
// makes folders and gives files their names, strictly in list order, so what
// can be seen on disk and every result are the same whatever the number of
// workers. Encrypted items and items larger than 8 MiB are not taken ahead:
// they are extracted on the caller's thread in their turn. Each item's
// result goes into its result field; the function returns ZIPRES_SUCCESS when
// every item was extracted, else the first failure. Memory stays bounded:
// the data decoded ahead of the caller's thread stays within 2 MiB per
// helping thread (or one item), and as much again is kept for reuse.
ZEL_API unsigned long UnzipItems(HZIP hz, UNZIPITEM* items, unsigned int count, unsigned int workers,
                                 UNZIPPED done, void* context);

// Closes a reader handle and everything it opened.
ZEL_API unsigned long CloseZipU(HZIP hz);

#endif  // ZELUTIL_ZIP_ZIPREADER_H
