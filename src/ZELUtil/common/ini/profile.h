// INI files: the library's stand-in for the system's private-profile functions
// (GetPrivateProfileString, GetPrivateProfileInt, WritePrivateProfileString)
// with the semantics their callers rely on. The format, the encodings and the
// edits are the document's (common/ini/document.h); this layer reads files and
// replaces them safely.
//
// Writes. The new contents go to a temporary file in the same folder, which is
// flushed to disk and renamed over the original, so a reader or a crash sees
// either the old file or the new one. Writers of one file are serialised by an
// exclusive lock on it, across threads and processes, so concurrent writers
// never lose each other's updates; a writer holding the lock also removes the
// temporary copies a writer killed before its rename left beside the file.
// Readers take no lock.
//
// All texts are zero-terminated UTF-16. Paths are converted to UTF-8 for the
// file system.
#ifndef ZELUTIL_COMMON_INI_PROFILE_H
#define ZELUTIL_COMMON_INI_PROFILE_H

#include <cstdint>
#include <string>

#include "common/ini/document.h"

namespace zel {
namespace ini {

// Copies the value of key in section into out (size units, terminator
// included) and returns the number of units copied without the terminator. A
// missing file, section or key gives defaultValue (null: empty). A value that
// does not fit is cut to size - 1 units.
// A null section lists the section names instead, a null key the key names of
// the section: each name terminated, the list ended by one more zero; a list
// that does not fit is cut, ended with two zeros, and gives size - 2.
// A null out, a size of 0 or a null path give 0.
std::uint32_t profileReadString(const unsigned short* section, const unsigned short* key,
                                const unsigned short* defaultValue, unsigned short* out,
                                std::uint32_t size, const unsigned short* path);

// The value of key in section read as a decimal integer (leading sign, digits
// up to the first other character, modulo 2^32; no digits gives 0). A missing
// or empty value, or a null argument, gives defaultValue.
std::uint32_t profileReadInt(const unsigned short* section, const unsigned short* key,
                             int defaultValue, const unsigned short* path);

// Writes value under key in section, creating the file, the section or the
// key as needed. A null value deletes the key; a null key deletes the section
// with its entries. Deleting what does not exist succeeds and changes nothing.
// Returns false, leaving the file as it was, for a null section or path, text
// the document refuses (Document::edit), or a failed file operation.
bool profileWriteString(const unsigned short* section, const unsigned short* key,
                        const unsigned short* value, const unsigned short* path);

}  // namespace ini
}  // namespace zel

#endif  // ZELUTIL_COMMON_INI_PROFILE_H
