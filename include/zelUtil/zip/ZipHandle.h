// ZIP archive handles and result codes, shared by the writer and the reader.
//
// An HZIP belongs to one of two halves: the writer (functions ending in Z) or
// the reader (functions ending in U). Every archive operation returns one of the
// ZIPRES_* codes below; each half remembers its most recent result, which the
// formatter of that half describes when given ZIPRES_MOST_RECENT.
#ifndef ZELUTIL_ZIP_ZIPHANDLE_H
#define ZELUTIL_ZIP_ZIPHANDLE_H

#include <zelUtil/zelExport.h>

// Opaque archive handle; released by CloseZipZ (writer) or CloseZipU (reader).
typedef struct HZIP__* HZIP;

// Result codes. They are 32-bit values, carried in an unsigned long.
constexpr unsigned long ZIPRES_SUCCESS = 0x00000000UL;
constexpr unsigned long ZIPRES_MOST_RECENT = 0x00000001UL;  // formatter argument only
constexpr unsigned long ZIPRES_DUPLICATE_HANDLE = 0x00000100UL;
constexpr unsigned long ZIPRES_OPEN_FILE = 0x00000200UL;
constexpr unsigned long ZIPRES_ALLOCATE = 0x00000300UL;
constexpr unsigned long ZIPRES_WRITE_FILE = 0x00000400UL;
constexpr unsigned long ZIPRES_NOT_FOUND = 0x00000500UL;
constexpr unsigned long ZIPRES_MORE_DATA = 0x00000600UL;
constexpr unsigned long ZIPRES_CORRUPT = 0x00000700UL;
constexpr unsigned long ZIPRES_READ_FILE = 0x00000800UL;
constexpr unsigned long ZIPRES_PASSWORD = 0x00001000UL;
constexpr unsigned long ZIPRES_BAD_ARGUMENTS = 0x00010000UL;
constexpr unsigned long ZIPRES_NOT_MEMORY = 0x00020000UL;
constexpr unsigned long ZIPRES_MEMORY_SIZE = 0x00030000UL;
constexpr unsigned long ZIPRES_PREVIOUS_ERROR = 0x00040000UL;
constexpr unsigned long ZIPRES_ENDED = 0x00050000UL;
constexpr unsigned long ZIPRES_SIZE_MISMATCH = 0x00060000UL;
constexpr unsigned long ZIPRES_PARTIALLY_UNZIPPED = 0x00070000UL;
constexpr unsigned long ZIPRES_MIXED_MODE = 0x00080000UL;
// An item of 4 GiB or more asked for through a call with 32-bit sizes
// (GetZipItem, FindZipItem); GetZipItem64 describes it.
constexpr unsigned long ZIPRES_TOO_LARGE = 0x00090000UL;
// Something is at an item's output path and the reader was told to keep what
// it finds there (SetUnzipKeepExisting); nothing was written.
constexpr unsigned long ZIPRES_FILE_EXISTS = 0x000A0000UL;
// A stored symbolic link whose target leads out of the destination (see
// SetUnzipLinks); nothing was made.
constexpr unsigned long ZIPRES_UNSAFE_LINK = 0x000B0000UL;
constexpr unsigned long ZIPRES_NOT_INITIALISED = 0x01000000UL;
constexpr unsigned long ZIPRES_UNSEEKABLE = 0x02000000UL;
constexpr unsigned long ZIPRES_CHANGED_MIND = 0x04000000UL;
constexpr unsigned long ZIPRES_FLATE = 0x05000000UL;

// True when h is a writer handle (IsZipHandleZ) or a reader handle (IsZipHandleU).
ZEL_API bool IsZipHandleZ(HZIP h);
ZEL_API bool IsZipHandleU(HZIP h);

// Copies the message of a result code into buf (len bytes, or len UTF-16
// units), always terminated, and returns the full message length. A null buf or
// a len of 0 writes nothing. Code ZIPRES_MOST_RECENT stands for the most recent
// result of the formatter's own half.
ZEL_API unsigned int FormatZipMessageZ(unsigned long code, char* buf, unsigned int len);
ZEL_API unsigned int FormatZipMessageU(unsigned long code, unsigned short* buf, unsigned int len);

#endif  // ZELUTIL_ZIP_ZIPHANDLE_H
