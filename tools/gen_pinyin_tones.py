#!/usr/bin/env python3
"""Writes the pinyin family's toned tables, src/ZELUtil/py/PYTones_table.cpp.

The toned conversion (PYWords::Convert with kToneMarks or kToneNumbers) reads
these tables in place of the word tables of tools/gen_pinyin_words.py; they
have the same shape, with each reading a toned syllable: the syllable index
of src/ZELUtil/py/PYTables.h in bits 0-9 and the tone in bits 10-12 (1 to 4,
5 for the neutral tone, 0 where the inputs give none).

  * kToneEntry: for every GBK double-byte code (the geometry of the reading
    matrix), the toned reading the character takes in running text (bits
    0-12) and its node in the toned word trie (bits 13-31, 0: none);
  * the toned word trie and its pair filter, as in PYWordTables.h.

Inputs, the same as tools/gen_pinyin_words.py's:
  * Unihan_Readings.txt (Debian's unicode-data package, Unicode licence);
  * json/complete.json of the npm package @pinyin-pro/data 1.3.1 (ISC
    licence), whose readings carry tone marks; only derived facts are kept;
  * the syllable list of PYTables.h.

A character's toned reading in running text keeps the syllable that
tools/gen_pinyin_words.py chooses for it (so the toneless letters of a lone
character never change) and takes the tone that syllable carries most often
in the dictionary, each entry weighted by its frequency (ties to the lower
tone); failing that, the tone of the first Unihan Mandarin reading with that
syllable (fields in the order of tools/gen_pinyin.py); failing that, none.

Words: entries of two to seven characters made of GBK ideographs with a table
reading and listed syllables. Taken shortest first (then in GBK byte order),
a word is kept only when converting it with the toned per-character readings
and the words kept so far gives other toned readings than its own; the
conversion takes the longest kept word at each position. So every such word
of the dictionary converts to its own toned reading. The output depends on
nothing but these inputs, so reruns are byte-identical.

Usage: tools/gen_pinyin_tones.py [--unihan FILE] [--words FILE] [--output FILE] [--check]
"""

import argparse
import collections
import os
import sys
import unicodedata

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pinyin  # noqa: E402
import gen_pinyin_words as words_gen  # noqa: E402

OUTPUT = os.path.join(gen_pinyin.ROOT, "src", "ZELUtil", "py", "PYTones_table.cpp")
ROWS, COLUMNS = gen_pinyin.ROWS, gen_pinyin.COLUMNS
TONE_SHIFT = 10
NODE_SHIFT = 13
MARKS = {"\u0304": 1, "\u0301": 2, "\u030c": 3, "\u0300": 4}


def split_tone(reading):
    """A toned reading ("zhōng", "lüè", "zhong1") -> (toneless syllable, tone)."""
    s = unicodedata.normalize("NFD", reading.strip().lower())
    tone = 5
    if s and s[-1] in "12345":
        tone, s = int(s[-1]), s[:-1]
    for mark, t in MARKS.items():
        if mark in s:
            tone = t
    return gen_pinyin.toneless(unicodedata.normalize("NFC", s)), tone


def toned_unihan(fields):
    """Every Mandarin reading of a character with its tone, in field order."""
    out = []
    for name in gen_pinyin.MANDARIN_FIELDS:
        value = fields.get(name)
        if not value:
            continue
        for entry in value.split():
            if name == "kMandarin":
                out.append(entry)
            elif name == "kHanyuPinlu":
                out.append(entry.split("(", 1)[0])
            else:
                out.extend(entry.split(":", 1)[1].split(","))
    return [split_tone(r) for r in out if r]


def toned_entries(words, matrix, listed):
    """(codes, [(syllable, tone)], frequency) for the usable entries."""
    out = []
    for text, (reading, frequency) in words.items():
        try:
            raw = text.encode("gbk")
        except UnicodeEncodeError:
            continue
        if len(raw) != 2 * len(text):
            continue
        codes = [raw[i] << 8 | raw[i + 1] for i in range(0, len(raw), 2)]
        if any(not 0 <= words_gen.code_position(c) < ROWS * COLUMNS for c in codes):
            continue
        if any(matrix[words_gen.code_position(c)] == 0 for c in codes):
            continue
        readings = [split_tone(r) for r in reading.split()]
        if len(readings) != len(codes) or any(r[0] not in listed for r in readings):
            continue
        out.append((codes, readings, frequency))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--unihan", default=gen_pinyin.DEFAULT_UNIHAN)
    ap.add_argument("--words", default=words_gen.DEFAULT_WORDS)
    ap.add_argument("--output", default=OUTPUT)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    if not os.path.exists(args.words):
        sys.exit("gen_pinyin_tones: %s is missing; run scripts/deps gen" % args.words)

    syllables = gen_pinyin.read_syllables(gen_pinyin.TABLES_H)
    index = {s: i for i, s in enumerate(syllables)}
    listed = set(syllables[1:])
    unihan, version = gen_pinyin.read_unihan(args.unihan)
    matrix = gen_pinyin.build_matrix(unihan, syllables)
    words = words_gen.read_words(args.words)
    # The toneless per-character choice, exactly as the word tables make it.
    chosen, _ = words_gen.word_readings(words_gen.usable_entries(words, matrix, listed), matrix, syllables)
    entries = toned_entries(words, matrix, listed)

    tone_weights = collections.defaultdict(collections.Counter)  # (code, syllable) -> tone -> weight
    for codes, readings, frequency in entries:
        for c, (s, t) in zip(codes, readings):
            tone_weights[(c, s)][t] += frequency
    toned = {}
    from_dictionary = 0
    for code, s in chosen.items():
        weights = tone_weights.get((code, s))
        if weights:
            tone = min(weights.items(), key=lambda kv: (-kv[1], kv[0]))[0]
            from_dictionary += 1
        else:
            ch = bytes((code >> 8, code & 0xFF)).decode("gbk")
            tone = next((t for r, t in toned_unihan(unihan.get(ord(ch), {})) if r == s), 0)
        toned[code] = (s, tone)

    def value(reading):
        return index[reading[0]] | reading[1] << TONE_SHIFT

    candidates = {}
    for codes, readings, _ in entries:
        if 2 <= len(codes) <= words_gen.MAX_WORD:
            candidates.setdefault(tuple(codes), readings)
    kept = {}
    for codes in sorted(candidates, key=lambda c: (len(c), c)):
        if words_gen.convert(list(codes), kept, toned) != candidates[codes]:
            kept[codes] = candidates[codes]

    # The trie builder numbers readings through an index; here a reading is a
    # (syllable, tone) pair.
    pair_index = {r: value(r) for rs in kept.values() for r in rs}
    trie = words_gen.build_trie(kept, pair_index)
    node_code, first_child, node_word, pool, level1 = trie
    if len(pool) > 0xFFFFFFFF or len(node_code) >= 1 << (32 - NODE_SHIFT):
        sys.exit("gen_pinyin_tones: the toned tables outgrew their field widths")

    entry = [0] * (ROWS * COLUMNS)
    for code, reading in toned.items():
        entry[words_gen.code_position(code)] = value(reading) | level1.get(code, 0) << NODE_SHIFT

    lines = [
        "// Generated by tools/gen_pinyin_tones.py from Unihan_Readings.txt (Unicode %s," % version,
        "// Debian's unicode-data package, Unicode licence) and json/complete.json of the npm",
        "// package %s %s (ISC licence). Do not edit: change the generator and run" % (words_gen.WORDS_PACKAGE,
                                                                                     words_gen.WORDS_VERSION),
        "// it again.",
        "//",
        "// %d codes have a toned reading for running text, %d of them with the tone from" % (len(toned),
                                                                                          from_dictionary),
        "// the dictionary; the toned trie holds %d words (%d nodes)." % (len(kept), len(node_code)),
        '#include "py/PYToneTables.h"',
        "",
        "namespace zel {",
        "namespace py {",
        "",
        "const std::uint32_t kToneEntry[kMatrixRows * kMatrixColumns] = {",
    ]
    for row in range(ROWS):
        lines.append("    // lead byte 0x%02X" % (0x81 + row))
        lines += words_gen.render_numbers(entry[row * COLUMNS:(row + 1) * COLUMNS], 12)
    lines += ["};", "", "const std::size_t kToneNodeCount = %d;" % len(node_code), "",
              "const std::uint16_t kToneNodeCode[] = {"]
    lines += words_gen.render_numbers(node_code, 12)
    lines += ["};", "", "const std::uint32_t kToneNodeChildren[] = {"]
    lines += words_gen.render_numbers(first_child, 12)
    lines += ["};", "", "const std::uint32_t kToneNodeReadings[] = {"]
    lines += words_gen.render_numbers(node_word, 12)
    lines += ["};", "", "const std::uint16_t kToneWordReadings[] = {"]
    lines += words_gen.render_numbers(pool, 16)
    lines += ["};", "", "const std::uint32_t kTonePairFilter[kWordPairFilterWords] = {"]
    lines += words_gen.render_numbers(words_gen.pair_filter(kept), 8)
    lines += ["};", "", "}  // namespace py", "}  // namespace zel", ""]
    return gen_pinyin.write_or_check("gen_pinyin_tones", args.output, "\n".join(lines), args.check)


if __name__ == "__main__":
    sys.exit(main())
