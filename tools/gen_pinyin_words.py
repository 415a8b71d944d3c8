#!/usr/bin/env python3
"""Writes the pinyin family's word tables, src/ZELUtil/py/PYWords_table.cpp.

Three tables serve the word-aware conversion and the list of every reading:

  * kWordEntry: for every GBK double-byte code (the geometry of the reading
    matrix), the syllable index of the reading the character takes in running
    text when no word around it says otherwise (bits 0-9), and the word-trie
    node of the character when some listed word starts with it (bits 10-31);
  * the word trie: the words whose readings differ from what those
    per-character readings (and the shorter listed words) would give, with
    their readings, and kWordPairFilter, a bit per hash of each word's first
    two characters, so most characters that start a word need no trie walk;
  * kEveryReading: every Mandarin reading of each character.

Inputs:
  * Unihan_Readings.txt (Debian's unicode-data package), read and turned into
    the reading matrix exactly as tools/gen_pinyin.py does; that matrix gives
    each code's table reading, and Unihan's Mandarin fields give the others;
  * json/complete.json of the npm package @pinyin-pro/data 1.3.1 (ISC licence),
    a dictionary of about 349,000 words and single characters, each with its
    toned reading and a frequency; only derived facts are kept (which reading
    a character takes in which word), never the dictionary itself. The file's
    SHA-256 is checked so the output is reproducible;
  * the syllable list, read from src/ZELUtil/py/PYTables.h.

The per-character reading of a code is the reading it carries most often in
the dictionary, each entry weighted by its frequency (ties go to the syllable
earlier in the list); a character the dictionary lacks keeps its table
reading. Only codes with a table reading have one.

Words: entries of two to seven characters, every character a GBK ideograph
with a table reading and every reading a listed syllable. Taken shortest
first (then in GBK byte order), a word is kept only when converting it with
the per-character readings and the words kept so far gives other readings
than its own. Conversion takes, at each position, the longest kept word that
starts there, else the character's per-character reading.

Every reading of a code, in this order, without repeats: its table reading,
its per-character reading, the listed readings Unihan gives it (in the order
of tools/gen_pinyin.py), then the further readings the dictionary gives it,
most frequent first. The output depends on nothing but these inputs, so
reruns are byte-identical.

Usage: tools/gen_pinyin_words.py [--unihan FILE] [--words FILE] [--output FILE] [--check]
  --words  complete.json of @pinyin-pro/data 1.3.1; scripts/deps gen installs
           it under build/gen/.
  --check  compare with the existing output instead of writing it (exit 1 if
           it differs).
"""

import argparse
import collections
import hashlib
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pinyin  # noqa: E402

ROOT = gen_pinyin.ROOT
OUTPUT = os.path.join(ROOT, "src", "ZELUtil", "py", "PYWords_table.cpp")
WORDS_PACKAGE = "@pinyin-pro/data"
WORDS_VERSION = "1.3.1"
DEFAULT_WORDS = os.path.join(ROOT, "build", "gen", "node_modules", "@pinyin-pro", "data", "json",
                             "complete.json")
WORDS_SHA256 = "ede39817cbcdeb0d252fee6f5ac7b218326e5a6f3b52b9ce34c01e2c7ebe176b"
MAX_WORD = 7
ROWS, COLUMNS = gen_pinyin.ROWS, gen_pinyin.COLUMNS
NODE_SHIFT = 10  # kWordEntry: syllable index below, trie node above
FILTER_BITS = 1 << 16  # kWordPairFilter: one bit per hash of a word's first two codes


def pair_hash(first, second):
    """The bit of kWordPairFilter for a word starting with these two codes."""
    return (((first << 16 | second) * 0x9E3779B1) & 0xFFFFFFFF) >> 16


def code_position(code):
    return ((code >> 8) - 0x81) * COLUMNS + ((code & 0xFF) - 0x40)


def read_words(path):
    data = open(path, "rb").read()
    digest = hashlib.sha256(data).hexdigest()
    if digest != WORDS_SHA256:
        sys.exit("gen_pinyin_words: %s is not complete.json of %s %s (SHA-256 %s)"
                 % (path, WORDS_PACKAGE, WORDS_VERSION, digest))
    return json.loads(data.decode("utf-8"))


def usable_entries(words, matrix, listed):
    """(codes, readings, frequency) for every entry made of GBK ideographs with
    a table reading and of listed syllables, in the file's order."""
    out = []
    for text, (reading, frequency) in words.items():
        try:
            raw = text.encode("gbk")
        except UnicodeEncodeError:
            continue
        if len(raw) != 2 * len(text):
            continue
        codes = [raw[i] << 8 | raw[i + 1] for i in range(0, len(raw), 2)]
        if any(code_position(c) >= ROWS * COLUMNS or code_position(c) < 0 for c in codes):
            continue
        if any(matrix[code_position(c)] == 0 for c in codes):
            continue
        readings = [gen_pinyin.toneless(r) for r in reading.split()]
        if len(readings) != len(codes) or any(r not in listed for r in readings):
            continue
        out.append((codes, readings, frequency))
    return out


def word_readings(entries, matrix, syllables):
    """code -> per-character reading; code -> Counter of dictionary readings."""
    index = {s: i for i, s in enumerate(syllables)}
    weights = collections.defaultdict(collections.Counter)
    for codes, readings, frequency in entries:
        for c, r in zip(codes, readings):
            weights[c][r] += frequency
    chosen = {}
    for pos, v in enumerate(matrix):
        if v == 0:
            continue
        code = (0x81 + pos // COLUMNS) << 8 | (0x40 + pos % COLUMNS)
        if code in weights:
            chosen[code] = min(weights[code].items(), key=lambda kv: (-kv[1], index[kv[0]]))[0]
        else:
            chosen[code] = syllables[v]
    return chosen, weights


def convert(codes, kept, chosen):
    out, i = [], 0
    while i < len(codes):
        for n in range(min(MAX_WORD, len(codes) - i), 1, -1):
            word = kept.get(tuple(codes[i:i + n]))
            if word is not None:
                out += word
                i += n
                break
        else:
            out.append(chosen[codes[i]])
            i += 1
    return out


def prune(entries, chosen):
    """The words whose readings the shorter words and per-character readings miss."""
    candidates = {}
    for codes, readings, _ in entries:
        if 2 <= len(codes) <= MAX_WORD:
            candidates.setdefault(tuple(codes), readings)
    kept = {}
    for codes in sorted(candidates, key=lambda c: (len(c), c)):
        readings = candidates[codes]
        if convert(list(codes), kept, chosen) != readings:
            kept[codes] = readings
    return kept


def build_trie(kept, index):
    """Nodes numbered breadth first, so each node's children are consecutive
    and sorted by code. Returns (codes, first child, readings offset, pool)."""
    children = [dict()]
    word_at = [None]
    for codes in sorted(kept):
        node = 0
        for c in codes:
            nxt = children[node].get(c)
            if nxt is None:
                nxt = len(children)
                children.append(dict())
                word_at.append(None)
                children[node][c] = nxt
            node = nxt
        word_at[node] = kept[codes]
    # Renumber breadth first.
    order, code_of = [0], {0: 0}
    for n in order:
        for c in sorted(children[n]):
            code_of[children[n][c]] = c
            order.append(children[n][c])
    number = {old: new for new, old in enumerate(order)}
    node_code, first_child, node_word, pool = [], [], [], [0]
    next_child = 1
    for old in order:
        node_code.append(code_of[old])
        first_child.append(next_child)
        next_child += len(children[old])
        if word_at[old] is None:
            node_word.append(0)
        else:
            node_word.append(len(pool))
            pool += [index[r] for r in word_at[old]]
    first_child.append(next_child)
    assert next_child == len(order)
    level1 = {c: number[n] for c, n in children[0].items()}
    return node_code, first_child, node_word, pool, level1


def all_readings(matrix, chosen, weights, unihan, syllables):
    """code -> every listed reading, in the documented order."""
    listed = set(syllables[1:])
    index = {s: i for i, s in enumerate(syllables)}
    result = {}
    for pos, v in enumerate(matrix):
        if v == 0:
            continue
        code = (0x81 + pos // COLUMNS) << 8 | (0x40 + pos % COLUMNS)
        ch = bytes((code >> 8, code & 0xFF)).decode("gbk")
        out = [syllables[v], chosen[code]]
        out += [r for r in gen_pinyin.mandarin_readings(unihan.get(ord(ch), {})) if r in listed]
        extra = weights.get(code, collections.Counter())
        out += [r for r, _ in sorted(extra.items(), key=lambda kv: (-kv[1], index[kv[0]]))]
        seen = []
        for r in out:
            if r not in seen:
                seen.append(r)
        result[code] = [index[r] for r in seen]
    return result


def render_numbers(values, per_line=16):
    return ["    " + " ".join("%d," % v for v in values[i:i + per_line])
            for i in range(0, len(values), per_line)]


def pair_filter(kept):
    bits = [0] * (FILTER_BITS // 32)
    for codes in kept:
        h = pair_hash(codes[0], codes[1])
        bits[h >> 5] |= 1 << (h & 31)
    return bits


def render(entry, trie, pairs, readings_index, readings_pool, unihan_version, counts):
    node_code, first_child, node_word, pool, _ = trie
    lines = [
        "// Generated by tools/gen_pinyin_words.py from Unihan_Readings.txt (Unicode %s," % unihan_version,
        "// Debian's unicode-data package, Unicode licence) and json/complete.json of the npm",
        "// package %s %s (ISC licence). Do not edit: change the generator and run" % (WORDS_PACKAGE,
                                                                                     WORDS_VERSION),
        "// it again.",
        "//",
        "// %d codes have a per-character reading for running text, %d of them from the" % counts[:2],
        "// dictionary; the trie holds %d words (%d nodes); %d distinct lists give" % counts[2:5],
        "// every reading of each code.",
        '#include "py/PYWordTables.h"',
        "",
        "namespace zel {",
        "namespace py {",
        "",
        "const std::uint32_t kWordEntry[kMatrixRows * kMatrixColumns] = {",
    ]
    for row in range(ROWS):
        lines.append("    // lead byte 0x%02X" % (0x81 + row))
        lines += render_numbers(entry[row * COLUMNS:(row + 1) * COLUMNS], 12)
    lines += ["};", "", "const std::size_t kWordNodeCount = %d;" % len(node_code), "",
              "const std::uint16_t kWordNodeCode[] = {"]
    lines += render_numbers(node_code, 12)
    lines += ["};", "", "const std::uint32_t kWordNodeChildren[] = {"]
    lines += render_numbers(first_child, 12)
    lines += ["};", "", "const std::uint16_t kWordNodeReadings[] = {"]
    lines += render_numbers(node_word, 16)
    lines += ["};", "", "const std::uint16_t kWordReadings[] = {"]
    lines += render_numbers(pool, 16)
    lines += ["};", "", "const std::uint32_t kWordPairFilter[kWordPairFilterWords] = {"]
    lines += render_numbers(pairs, 8)
    lines += ["};", "", "const std::uint32_t kEveryReadingIndex[kMatrixRows * kMatrixColumns] = {"]
    for row in range(ROWS):
        lines.append("    // lead byte 0x%02X" % (0x81 + row))
        lines += render_numbers(readings_index[row * COLUMNS:(row + 1) * COLUMNS], 12)
    lines += ["};", "", "const std::uint16_t kEveryReading[] = {"]
    lines += render_numbers(readings_pool, 16)
    lines += ["};", "", "}  // namespace py", "}  // namespace zel", ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--unihan", default=gen_pinyin.DEFAULT_UNIHAN)
    ap.add_argument("--words", default=DEFAULT_WORDS)
    ap.add_argument("--output", default=OUTPUT)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()

    if not os.path.exists(args.words):
        sys.exit("gen_pinyin_words: %s is missing; run scripts/deps gen" % args.words)
    syllables = gen_pinyin.read_syllables(gen_pinyin.TABLES_H)
    index = {s: i for i, s in enumerate(syllables)}
    unihan, version = gen_pinyin.read_unihan(args.unihan)
    matrix = gen_pinyin.build_matrix(unihan, syllables)
    entries = usable_entries(read_words(args.words), matrix, set(syllables[1:]))
    chosen, weights = word_readings(entries, matrix, syllables)
    kept = prune(entries, chosen)
    trie = build_trie(kept, index)
    node_code, first_child, node_word, pool, level1 = trie
    if len(pool) > 0xFFFF or len(node_code) >= 1 << (32 - NODE_SHIFT):
        sys.exit("gen_pinyin_words: the word tables outgrew their field widths")
    if max(len(w) for w in kept) > MAX_WORD:
        sys.exit("gen_pinyin_words: a word is longer than %d characters" % MAX_WORD)

    entry = [0] * (ROWS * COLUMNS)
    for code, reading in chosen.items():
        entry[code_position(code)] = index[reading] | level1.get(code, 0) << NODE_SHIFT

    lists = all_readings(matrix, chosen, weights, unihan, syllables)
    readings_pool, where = [], {}
    readings_index = [0] * (ROWS * COLUMNS)
    for code in sorted(lists):
        key = tuple(lists[code])
        if key not in where:
            where[key] = len(readings_pool)
            readings_pool += key
        if len(key) > 15:
            sys.exit("gen_pinyin_words: %04X has more than 15 readings" % code)
        readings_index[code_position(code)] = where[key] << 4 | len(key)

    from_dictionary = sum(1 for c in chosen if c in weights)
    counts = (len(chosen), from_dictionary, len(kept), len(node_code), len(where))
    text = render(entry, trie, pair_filter(kept), readings_index, readings_pool, version, counts)
    return gen_pinyin.write_or_check("gen_pinyin_words", args.output, text, args.check)


if __name__ == "__main__":
    sys.exit(main())
