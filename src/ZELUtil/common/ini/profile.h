// The library's INI engine, standing in for the system's private-profile
// functions (GetPrivateProfileString, GetPrivateProfileInt,
// WritePrivateProfileString) with the semantics their callers rely on.
//
// Format. A file is a sequence of lines ending in LF or CR LF. "[name]" opens a
// section; "key=value" inside a section is an entry (a line without "=" is a
// key with an empty value); a line whose first non-blank character is ";" or
// "#" is a comment; lines before the first section belong to none. Section
// and key names are compared without ASCII case, after trimming blanks (space
// and tab); the first matching section, and in it the first matching key, wins.
// A value read back is trimmed of surrounding blanks and then of one pair of
// matching quotes ('...' or "...").
//
// Encodings. A file is read as it comes: UTF-8 with or without a byte-order
// mark, UTF-16LE with its mark, and a file without a mark that is not valid
// UTF-8 as code page 936. A new file is UTF-8 without a mark; a rewritten file
// keeps its encoding, its byte-order mark and its line breaks. The one
// exception: a code page 936 file whose edited bytes would pass for UTF-8 (and
// so read back as other characters) is rewritten as UTF-8.
//
// Writes. A write changes only the lines it concerns: every other line and
// comment keeps its bytes. The new contents go to a temporary file in the same
// folder, which is flushed to disk and renamed over the original, so a reader
// or a crash sees either the old file or the new one. Writers of one file are
// serialised by an advisory lock on it, across threads and processes, so
// concurrent writers never lose each other's updates. Readers take no lock.
//
// All texts are zero-terminated UTF-16. Paths are converted to UTF-8 for the
// file system.
#ifndef ZELUTIL_COMMON_INI_PROFILE_H
#define ZELUTIL_COMMON_INI_PROFILE_H

#include <cstdint>
#include <string>

namespace zel {
namespace ini {

enum class ProfileEncoding { kUtf8, kUtf8Bom, kUtf16Le, kGbk };

// The encoding a profile file with these bytes is read and written in.
ProfileEncoding detectProfileEncoding(const std::string& bytes);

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
// Returns false, leaving the file as it was, for a null section or path, a
// name or value the format cannot hold (a line break, "]" in a section name,
// "=" in a key name, a key name starting with "[", ";" or "#"), text the
// file's encoding cannot represent, or a failed file operation.
bool profileWriteString(const unsigned short* section, const unsigned short* key,
                        const unsigned short* value, const unsigned short* path);

}  // namespace ini
}  // namespace zel

#endif  // ZELUTIL_COMMON_INI_PROFILE_H
