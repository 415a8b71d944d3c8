// Creating ZIP archives: the writer half of the ZIP family.
//
// An archive is created in a new file, in a block of memory or on a handle
// the caller holds (a file descriptor passed as (void*)(intptr_t)fd). Items are
// added one at a time, each written completely before the add returns: from a
// file, from memory, from a handle, or as an empty folder. Names are UTF-16
// and stored as UTF-8, with '\' turned into '/'. Items whose names end in an
// extension of compressed data (.zip, .gz, ...) are stored, the rest
// deflated. With a password every item but folders is encrypted: with the
// traditional PKWARE encryption unless ZipSetEncryption asks for AES.
//
// Every function records its result as the writer's most recent result
// (FormatZipMessageZ with ZIPRES_MOST_RECENT describes it), which is how a
// failed create, returning a null handle, tells why it failed.
#ifndef ZELUTIL_ZIP_ZIPWRITER_H
#define ZELUTIL_ZIP_ZIPWRITER_H

#include <zelUtil/zelExport.h>
#include <zelUtil/zip/ZipHandle.h>

// Creates the file fn (truncating an existing one) and holds it exclusively
// until CloseZipZ. password may be null or empty for none. Null on failure
// (ZIPRES_OPEN_FILE).
ZEL_API HZIP CreateZip(const unsigned short* fn, const char* password);

// Creates the archive in memory: in the caller's block z of len bytes, or,
// when z is null, in a shared block of len bytes that the writer allocates
// (ZipGetMemory hands it out). The archive can hold at most len - 1 bytes.
// Null on failure: ZIPRES_MEMORY_SIZE for len 0, ZIPRES_ALLOCATE when the
// block cannot be made.
ZEL_API HZIP CreateZip(void* z, unsigned int len, const char* password);

// Writes the archive to the caller's handle from its current position on; a
// handle that cannot seek (a pipe) gets data descriptors instead of patched
// headers. The handle is never closed by the writer.
ZEL_API HZIP CreateZipHandle(void* h, const char* password);

// Encryption schemes for ZipSetEncryption.
constexpr int ZIP_ENCRYPTION_TRADITIONAL = 0;
constexpr int ZIP_ENCRYPTION_AES256 = 256;

// Chooses how the items added after this call are encrypted by a writer
// created with a password. ZIP_ENCRYPTION_AES256 writes AES-256 items in the
// form 7-Zip and WinZip read and write (method 99 with an 0x9901 extra block):
// a fresh random salt per item, a password verifier and an authentication code
// over the encrypted data; items shorter than 20 bytes keep their CRC-32 out
// of the archive (AE-2), longer ones carry it (AE-1).
// ZIP_ENCRYPTION_TRADITIONAL, what every writer starts with, is the PKWARE
// scheme that nearly every archiver reads but that known content breaks.
// ZIPRES_BAD_ARGUMENTS for another scheme, or for AES on a writer that has no
// password.
ZEL_API unsigned long ZipSetEncryption(HZIP hz, int scheme);

// Adds the file fn as the item dstzn.
ZEL_API unsigned long ZipAdd(HZIP hz, const unsigned short* dstzn, const unsigned short* fn);
// Adds len bytes of memory (len > 0) as the item dstzn.
ZEL_API unsigned long ZipAdd(HZIP hz, const unsigned short* dstzn, void* src, unsigned int len);
// Adds what the handle h holds: a seekable handle from its start to its end,
// an unseekable one until it reports no more data (len, when not 0, is the
// size announced in the local header).
ZEL_API unsigned long ZipAddHandle(HZIP hz, const unsigned short* dstzn, void* h);
ZEL_API unsigned long ZipAddHandle(HZIP hz, const unsigned short* dstzn, void* h, unsigned int len);
// Adds an empty folder entry; a '/' is appended to the name when it lacks one.
ZEL_API unsigned long ZipAddFolder(HZIP hz, const unsigned short* dstzn);

// ---- Beyond the classic interface ----------------------------------------

// Compression level of the items added from now on: 0 stores every item, 1 to
// 9 deflate at that zlib level (names of already-compressed data are still
// stored). The default is 8. ZIPRES_BAD_ARGUMENTS outside 0..9.
ZEL_API unsigned long ZipSetLevel(HZIP hz, int level);

// Whether items added from now on record their Unix mode as Unix archivers
// do: "version made by" names the Unix host and the high 16 bits of the
// external attributes hold the file's type and permission bits (a file's own
// mode; 0644 for memory and pipes, 0755 for folders). Off by default: items
// then carry the Windows attributes of the classic writer.
ZEL_API unsigned long ZipSetUnixModes(HZIP hz, bool on);

// Whether items added from now on whose names go beyond ASCII carry general
// purpose flag bit 11, which tells readers the name is UTF-8 (without it the
// format reads a name as code page 437). Names in plain ASCII never carry it.
// Off by default, which keeps the classic writer's bytes.
ZEL_API unsigned long ZipSetUtf8Flag(HZIP hz, bool on);

// Copies item index of the archive open on the reader handle from into this
// archive as it stands: its local header, its data (compressed and encrypted
// as it is, never decoded, so no password is needed) and its central entry,
// which gets the item's new position. The item is first checked as extraction
// checks it (its local header names it, its bytes are its own): otherwise
// ZIPRES_CORRUPT and nothing is written. ZIPRES_READ_FILE when its bytes cannot
// be read; write failures as ZipAdd's. ZIPRES_BAD_ARGUMENTS for an index out of
// range, ZIPRES_MIXED_MODE when from is not a reader handle. Neither handle is
// closed. Recorded as the writer's most recent result.
ZEL_API unsigned long ZipCopyItem(HZIP hz, HZIP from, int index);

// ---- many items at once -------------------------------------------------

// One item for ZipAddItems; kind chooses the source, as the add functions
// above do: ZIPITEM_FILE reads path (as ZipAdd), ZIPITEM_MEMORY reads length
// bytes at data (as ZipAdd from memory), ZIPITEM_HANDLE reads handle (as
// ZipAddHandle with length), ZIPITEM_FOLDER adds an empty folder entry (with
// the times and mode of the folder at path when path is not null, else the
// current time), ZIPITEM_COPY copies item number length of the archive open
// on the reader handle in handle (as ZipCopyItem; name is not used), and
// ZIPITEM_LINK stores the symbolic link at path as a link, as Unix archivers
// do: never followed, its target as the (stored) data and its mode, file
// type S_IFLNK included, in the Unix half of the external attributes.
enum {
  ZIPITEM_FILE = 0,
  ZIPITEM_FOLDER = 1,
  ZIPITEM_MEMORY = 2,
  ZIPITEM_HANDLE = 3,
  ZIPITEM_COPY = 4,
  ZIPITEM_LINK = 5,
};
struct ZIPITEM {
  int kind;
  const unsigned short* name;  // the item name, as dstzn
  const unsigned short* path;  // ZIPITEM_FILE
  void* data;                  // ZIPITEM_MEMORY
  void* handle;                // ZIPITEM_HANDLE
  unsigned int length;         // ZIPITEM_MEMORY; ZIPITEM_HANDLE
  unsigned long result;        // out: what the single add would have returned
};

// Called on the caller's thread after each item is written, in the order of
// the list. Returning nonzero stops the run: later items are not added and
// keep the result they had.
typedef int (*ZIPADDED)(void* context, const ZIPITEM* item);

// Adds the count items of the list, in its order, with up to workers threads
// reading and deflating items side by side (0: one per processor core; 1: none,
// all on the caller's thread). The archive is the same whatever the number of
// workers. Each item's result goes into its result field; the function
// returns ZIPRES_SUCCESS when every item was added, else the first failure.
// Memory stays bounded: at most two items per worker are held ready ahead of
// the writer, each of at most 8 MiB (larger items stream on the caller's
// thread in their turn), so the bound is about 25 MiB per worker. Sources
// named in the list must stay valid until the call returns.
ZEL_API unsigned long ZipAddItems(HZIP hz, ZIPITEM* items, unsigned int count, unsigned int workers,
                                  ZIPADDED added, void* context);

// Finishes the archive if needed and reports the memory block and the
// archive's length. ZIPRES_NOT_MEMORY (with a null block) for an archive that
// is not in memory; ZIPRES_WRITE_FILE when the central directory did not fit
// the block, which then holds no complete archive. The block stays valid
// until CloseZipZ.
ZEL_API unsigned long ZipGetMemory(HZIP hz, void** buf, unsigned long* len);

// Finishes the archive if needed, releases what the writer created and frees
// the handle. Reports a failure to finish even when ZipGetMemory finished.
ZEL_API unsigned long CloseZipZ(HZIP hz);

#endif  // ZELUTIL_ZIP_ZIPWRITER_H
