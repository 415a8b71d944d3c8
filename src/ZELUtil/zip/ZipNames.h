// How a stored item name becomes text: the UTF-8 flag, the code page of
// names stored without it, and Info-ZIP's Unicode Path extra block.
//
// A name is read, in this order:
//   1. the Unicode Path block (0x7075) of the central entry, when the flag is
//      clear and the block's CRC-32 matches the stored name (so it was made
//      for this name, not left behind by a tool that renamed the item);
//   2. UTF-8 when the flag (bit 11) is set;
//   3. otherwise in the reader's code page: by default UTF-8 when the bytes
//      are valid UTF-8 (what most writers that leave the flag clear store),
//      else code page 437, as the format says; 437 alone when asked; with
//      936, GBK when the bytes are valid GBK (what archivers on Chinese
//      Windows write), else valid UTF-8.
// No step ever guesses: a name that is not valid in the encoding it is read
// in cannot be decoded, and the caller refuses the item rather than show a
// replacement character (two such names would fall on one path).
#ifndef ZELUTIL_ZIP_ZIPNAMES_H
#define ZELUTIL_ZIP_ZIPNAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text/utf.h"

namespace zel {
namespace zip {

constexpr std::uint16_t kExtraUnicodePath = 0x7075;

// Code pages of names stored without the UTF-8 flag.
constexpr unsigned kNamesAuto = 65001;  // valid UTF-8 as UTF-8, else 437
constexpr unsigned kNamesCp437 = 437;
constexpr unsigned kNamesGbk = 936;

// True when s[0..n) is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(const char* s, std::size_t n);

// Code page 437 to UTF-16; every byte has a character.
void cp437ToUtf16(const char* s, std::size_t n, text::U16String& out);

// Decodes the stored name of an item with general purpose flags, reading
// names without the UTF-8 flag in codePage; extra is the item's central
// extra field. False when the name cannot be decoded.
bool decodeItemName(const std::string& stored, std::uint16_t flags, unsigned codePage, const unsigned char* extra,
                    std::size_t extraLength, text::U16String* out);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPNAMES_H
