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
  // UTF-16, zero-terminated, cleaned so that it never starts with a drive or a
  // separator and never climbs out with "..": safe to join to a directory.
  unsigned short name[260];
  // Windows attribute bits: 0x01 read-only, 0x02 hidden, 0x04 system,
  // 0x10 directory, 0x20 archive.
  unsigned int attributes;
  FILETIME accessTime;
  FILETIME creationTime;
  FILETIME writeTime;
  unsigned int compressedSize;  // as stored, encryption header included
  unsigned int uncompressedSize;
};

// Opens an archive file (UTF-16 name). password may be null.
ZEL_API HZIP OpenZip(const unsigned short* fileName, const char* password);
// Opens an archive held in memory. The block is read in place: it must stay
// valid and unchanged until CloseZipU.
ZEL_API HZIP OpenZip(void* data, unsigned int length, const char* password);
// Opens an archive behind a seekable handle, starting at its current position.
// The handle stays the caller's: CloseZipU does not close it.
ZEL_API HZIP OpenZipHandle(void* handle, const char* password);

// Describes item index (or, for -1, gives the number of items). Abandons a
// piecewise extraction into memory.
ZEL_API unsigned long GetZipItem(HZIP hz, int index, ZIPENTRY* entry);
// Finds the first item whose stored name equals name (ASCII letters folded when
// ignoreCase). index and entry may be null; when not found, *index is -1.
ZEL_API unsigned long FindZipItem(HZIP hz, const unsigned short* name, bool ignoreCase, int* index,
                                  ZIPENTRY* entry);
// Tells how item index is stored, from its central directory entry: *method
// (0 stored, 8 deflated) and *encrypted (traditional encryption); either may be
// null. Reads no item data and leaves any piecewise extraction alone. Not part
// of the classic interface: it lets a lister report what ZIPENTRY does not.
ZEL_API unsigned long GetZipItemMethod(HZIP hz, int index, int* method, bool* encrypted);
// Sets the directory under which relative output paths are extracted. An empty
// text means the process's current directory.
ZEL_API unsigned long SetUnzipBaseDir(HZIP hz, const unsigned short* dir);

// Extracts an item to a file. A relative path lands under the base directory,
// whose missing folders are created; a directory item creates the directory.
ZEL_API unsigned long UnzipItem(HZIP hz, int index, const unsigned short* path);
// Extracts an item into memory, one buffer-full per call: ZIPRES_MORE_DATA
// means the buffer is full and more follows (call again with the same index);
// ZIPRES_SUCCESS ends the item, the last piece holding the rest of
// uncompressedSize.
ZEL_API unsigned long UnzipItem(HZIP hz, int index, void* buffer, unsigned int length);
// Extracts an item at the current position of a caller's handle, which stays
// open.
ZEL_API unsigned long UnzipItemHandle(HZIP hz, int index, void* handle);

// Closes a reader handle and everything it opened.
ZEL_API unsigned long CloseZipU(HZIP hz);

#endif  // ZELUTIL_ZIP_ZIPREADER_H
