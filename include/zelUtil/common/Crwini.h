// INI file access in UTF-16: read and write values of named sections, with the
// file path passed on every call. Nothing is cached between calls.
//
// Section and key names are compared without ASCII case; a value read back is
// trimmed of surrounding blanks and of one pair of matching quotes. Files are
// read in UTF-8 (with or without a byte-order mark), UTF-16LE with a mark, or
// code page 936, and a rewritten file keeps its encoding; new files are UTF-8.
// A write replaces the file atomically, keeps every other line as it was, and
// is serialised against writers in other threads and processes.
//
// Results are unsigned long but carry 32-bit values on every platform.
#ifndef ZELUTIL_COMMON_CRWINI_H
#define ZELUTIL_COMMON_CRWINI_H

#include <zelUtil/zelExport.h>

namespace zel {

class ZEL_API Crwini {
 public:
  Crwini();
  Crwini(const Crwini& other);
  virtual ~Crwini();
  Crwini& operator=(const Crwini& other);

  // Copies the key's value into out, which holds at least 255 units; a longer
  // value is cut to 254 units and terminated. A missing file, section or key
  // gives an empty string. Returns the number of units copied, terminator not
  // counted. A null key lists the section's key names instead, a null section
  // the file's section names (each terminated, the list ended by one more zero).
  unsigned long ReadString(const unsigned short* section, const unsigned short* key,
                           const unsigned short* path, unsigned short* out);

  // Writes value under key, creating the file, section or key as needed. A
  // null value deletes the key, a null key the whole section. Returns nonzero
  // on success, 0 on failure (the file is then unchanged), including for a
  // value with a line break or text the file's encoding cannot hold.
  unsigned long WriteString(const unsigned short* section, const unsigned short* key,
                            const unsigned short* path, const unsigned short* value);

  // The key's value read as a decimal integer; 4294967295 (-1) when the file,
  // section or key is missing or the value is empty.
  unsigned long GetInt(const unsigned short* section, const unsigned short* key,
                       const unsigned short* path);

  // Writes value as decimal text, like WriteString.
  unsigned long WriteInt(const unsigned short* section, const unsigned short* key,
                         const unsigned short* path, int value);
};

}  // namespace zel

#endif  // ZELUTIL_COMMON_CRWINI_H
