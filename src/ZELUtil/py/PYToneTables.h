// The pinyin family's toned tables (generated, see PYTones_table.cpp): the
// toned reading each character takes in running text and a trie of the words
// whose toned readings differ from those, shaped as the word tables of
// PYWordTables.h. A toned reading is a syllable index (bits 0-9) and a tone
// (bits 10-12: 1 to 4, 5 for the neutral tone, 0 for none known).
#ifndef ZELUTIL_PY_PYTONETABLES_H
#define ZELUTIL_PY_PYTONETABLES_H

#include <cstddef>
#include <cstdint>

#include "py/PYTables.h"
#include "py/PYWordTables.h"

namespace zel {
namespace py {

constexpr unsigned kToneShift = 10;
constexpr unsigned kToneNodeShift = 13;
constexpr std::uint32_t kTonedMask = (1u << kToneNodeShift) - 1;

// Per code: bits 0-12 the toned reading in running text, bits 13-31 the node
// of the toned trie when a word starts with the character (0: none).
extern const std::uint32_t kToneEntry[kMatrixRows * kMatrixColumns];

// The toned trie, laid out as the word trie; kToneNodeReadings[k] is the
// offset in kToneWordReadings of the toned readings of the word ending at
// node k, 0 when none ends there.
extern const std::size_t kToneNodeCount;
extern const std::uint16_t kToneNodeCode[];
extern const std::uint32_t kToneNodeChildren[];
extern const std::uint32_t kToneNodeReadings[];
extern const std::uint16_t kToneWordReadings[];
extern const std::uint32_t kTonePairFilter[kWordPairFilterWords];

inline bool mayStartTonedWord(unsigned first, unsigned second) {
  const std::uint32_t h = ((first << 16 | second) * 0x9E3779B1u) >> 16;
  return (kTonePairFilter[h >> 5] >> (h & 31) & 1u) != 0;
}

}  // namespace py
}  // namespace zel

#endif  // ZELUTIL_PY_PYTONETABLES_H
