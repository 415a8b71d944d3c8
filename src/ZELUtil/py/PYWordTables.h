// The pinyin family's word tables (generated, see PYWords_table.cpp): the
// reading each character takes in running text, a trie of the words whose
// readings differ from those per-character readings, and every reading of
// each character. All use the geometry of the reading matrix in PYTables.h.
#ifndef ZELUTIL_PY_PYWORDTABLES_H
#define ZELUTIL_PY_PYWORDTABLES_H

#include <cstddef>
#include <cstdint>

#include "py/PYTables.h"

namespace zel {
namespace py {

// Per code: bits 0-9 the syllable index of the character's reading in running
// text (0 where the reading matrix has none), bits 10-31 the trie node of the
// character when a word starts with it (0: none).
constexpr unsigned kWordNodeShift = 10;
constexpr std::uint32_t kWordSyllableMask = (1u << kWordNodeShift) - 1;
extern const std::uint32_t kWordEntry[kMatrixRows * kMatrixColumns];

// The word trie, nodes numbered breadth first; node 0 is the root. Node k
// stands for the GBK code kWordNodeCode[k]; its children are the nodes
// kWordNodeChildren[k] up to kWordNodeChildren[k + 1] - 1, sorted by code.
// When a word ends at node k, kWordNodeReadings[k] is the offset in
// kWordReadings of the word's syllable indexes, one per character; 0 when none
// ends there. No word is longer than kMaxWord characters.
constexpr std::size_t kMaxWord = 7;
extern const std::size_t kWordNodeCount;
extern const std::uint16_t kWordNodeCode[];
extern const std::uint32_t kWordNodeChildren[];
extern const std::uint16_t kWordNodeReadings[];
extern const std::uint16_t kWordReadings[];

// One bit per hash of the first two codes of each word: a clear bit means no
// word starts with that pair, so the trie need not be walked.
constexpr std::size_t kWordPairFilterWords = 2048;
extern const std::uint32_t kWordPairFilter[kWordPairFilterWords];

inline bool mayStartWord(unsigned first, unsigned second) {
  const std::uint32_t h = ((first << 16 | second) * 0x9E3779B1u) >> 16;
  return (kWordPairFilter[h >> 5] >> (h & 31) & 1u) != 0;
}

// Per code: every reading, as offset << 4 | count into kEveryReading (count 0:
// no reading). The table reading comes first, then the reading in running text.
extern const std::uint32_t kEveryReadingIndex[kMatrixRows * kMatrixColumns];
extern const std::uint16_t kEveryReading[];

}  // namespace py
}  // namespace zel

#endif  // ZELUTIL_PY_PYWORDTABLES_H
