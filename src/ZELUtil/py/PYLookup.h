// Lookup of one GBK character's table reading, shared by the pinyin family's
// conversions: the special rows (numerals, full-width forms, Greek) by their
// own tables, every other code by the reading matrix.
#ifndef ZELUTIL_PY_PYLOOKUP_H
#define ZELUTIL_PY_PYLOOKUP_H

#include "py/PYTables.h"

namespace zel {
namespace py {

// One character's reading: an 8-byte zero-padded field and its length.
struct Reading {
  const char* field;
  unsigned length;
};

constexpr Reading kNoReading = {kSyllables[0], 0};

// The reading of the special rows 0xA2, 0xA3 and 0xA6.
inline Reading specialReading(unsigned lead, unsigned trail) {
  if (lead == kFullWidthRow) {
    const unsigned ascii = (trail - 0x80u) & 0xFFu;
    if (ascii >= 128) return kNoReading;
    return {kFullWidth.text[ascii], kFullWidth.length[ascii]};
  }
  if (lead == kNumeralRow) {
    if (trail < 0xA1 || trail == 0xFF) return kNoReading;
    return {kNumerals[trail - 0xA1], kNumeralLengths[trail - 0xA1]};
  }
  // The Greek row.
  if (trail >= 0xA1 && trail <= 0xB8) return {kGreek[trail - 0xA1], kGreekLengths[trail - 0xA1]};
  if (trail >= 0xC1 && trail <= 0xD8) return {kGreek[trail - 0xC1], kGreekLengths[trail - 0xC1]};
  return kNoReading;
}

// The reading of the character with the given lead and trail bytes; the empty
// field with length 0 when it has none. Matrix entries are syllable indexes
// (checked by the generator and the tests), so no entry indexes past the list.
inline Reading lookup(unsigned lead, unsigned trail) {
  if (lead == kNumeralRow || lead == kFullWidthRow || lead == kGreekRow) {
    return specialReading(lead, trail);
  }
  if (lead - kLeadFirst > kLeadLast - kLeadFirst || trail - kTrailFirst > kTrailLast - kTrailFirst) {
    return kNoReading;
  }
  const unsigned index =
      static_cast<unsigned>(kReadingMatrix[(lead - kLeadFirst) * kMatrixColumns + (trail - kTrailFirst)]);
  return {kSyllables[index], kSyllableLengths[index]};
}

}  // namespace py
}  // namespace zel

#endif  // ZELUTIL_PY_PYLOOKUP_H
