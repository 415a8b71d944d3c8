#!/usr/bin/env python3
"""Writes the pinyin family's reading matrix, src/ZELUtil/py/PYReadings_table.cpp.

The matrix gives every GBK double-byte code (lead bytes 0x81-0xFE, trail bytes
0x40-0xFE) the index of its reading in the syllable list of
src/ZELUtil/py/PYTables.h, or 0 for no reading. Inputs:

  * Unihan_Readings.txt from Unicode's Unihan database (Debian's unicode-data
    package installs it as /usr/share/unicode/Unihan_Readings.txt.bz2);
  * the GBK code -> Unicode mapping of code page 936, taken from Python's own
    "gbk" codec (identical to Windows code page 936 in the ideograph regions
    this script reads; it is never asked about the symbol or user rows);
  * the syllable list, read from PYTables.h so the indexes always match it.

Which codes have a reading (every other code holds 0):
  lead 0x81-0xA0, trail 0x40-0xFE              GBK extension 3
  lead 0xB0-0xF7, trail 0xA1-0xFE, except D7FA-D7FE   GB2312 ideographs
  lead 0xAA-0xFD, trail 0x40-0xA0, except FD9C-FDA0   GBK extension 4
Row 0xFE and FD9C-FDA0 hold 0 although their characters have readings
elsewhere; trail byte 0x7F is never a trail byte and holds 0. That makes
20902 codes with a reading.

How a code's reading is chosen, first rule that applies:
  1. The fixed readings in FIXED below (the library's documented readings).
  2. The character's Mandarin readings in Unihan, in this field order:
     kMandarin, kHanyuPinyin, kXHC1983, kTGHZ2013, kHanyuPinlu; each reading
     made toneless and lower case, u-umlaut written "v" ("lv", "nv") except
     before "e" where it is written "u" ("lue", "nue"), e-circumflex as "e".
     The first of them that is in the syllable list wins, so a reading outside
     the list (such as "hm") gives way to the character's next listed reading.
  3. A character whose Mandarin readings are all outside the list takes the
     longest listed syllable that begins its first reading.
  4. A character with no Mandarin reading in Unihan takes the Mandarin
     reading most common among the characters that share its first Cantonese
     reading (kCantonese, tone included; failing a match, tone ignored), as
     chosen by rules 2-3; ties go to the syllable earlier in the list.
  5. Failing all of that, the reading of the code before it in the walk.
The output depends on nothing but these inputs, so reruns are byte-identical.

Usage: tools/gen_pinyin.py [--unihan FILE] [--output FILE] [--check]
  --check  compare with the existing output instead of writing it (exit 1 if
           it differs).
"""

import argparse
import bz2
import collections
import os
import re
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLES_H = os.path.join(ROOT, "src", "ZELUtil", "py", "PYTables.h")
OUTPUT = os.path.join(ROOT, "src", "ZELUtil", "py", "PYReadings_table.cpp")
DEFAULT_UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"

# GBK code -> (character, reading): readings the library documents. Many of
# them pick one of several readings, or a reading Unihan does not give.
FIXED = {
    0xB0A1: ("啊", "a"),
    0xD6D0: ("中", "zhong"),
    0xB9FA: ("国", "guo"),
    0xC8CB: ("人", "ren"),
    0xB5C4: ("的", "de"),
    0xD0D0: ("行", "hang"),
    0xB3A4: ("长", "zhang"),
    0xC0D6: ("乐", "le"),
    0xD6D8: ("重", "zhong"),
    0xBACD: ("和", "he"),
    0xB8F8: ("给", "gei"),
    0xC2D4: ("略", "lue"),
    0xC5B0: ("虐", "nue"),
    0xC2C0: ("吕", "lv"),
    0xC5AE: ("女", "nv"),
    0xD7F9: ("座", "zuo"),
    0xD8A1: ("亍", "chu"),
    0xF7FE: ("齄", "zha"),
    0x8140: ("丂", "yu"),
    0xA040: ("燖", "xun"),
    0xAA40: ("狜", "ku"),
    0xFD9B: ("龥", "yue"),
    0xAD99: ("瓩", "qianwa"),
    0x83BF: ("兛", "qianke"),
    0x97D2: ("椧", "myeong"),
    0x8161: ("乤", "hal"),
    0x816B: ("乲", "cal"),
    0xD285: ("覅", "fiao"),
    0x8760: ("嘸", "m"),
}

MANDARIN_FIELDS = ("kMandarin", "kHanyuPinyin", "kXHC1983", "kTGHZ2013", "kHanyuPinlu")
EXPECTED_READINGS = 20902
ROWS, COLUMNS = 126, 191


def has_reading_region(lead, trail):
    """True when the code lies in a region whose codes all read."""
    if trail == 0x7F:
        return False
    if 0x81 <= lead <= 0xA0:
        return True
    if 0xB0 <= lead <= 0xF7 and trail >= 0xA1:
        return not (lead == 0xD7 and trail >= 0xFA)
    if 0xAA <= lead <= 0xFD and trail <= 0xA0:
        return not (lead == 0xFD and trail >= 0x9C)
    return False


def read_syllables(path):
    text = open(path, encoding="utf-8").read()
    m = re.search(r"kSyllables\[kSyllableCount\]\[kFieldSize\] = \{(.*?)\};", text, re.S)
    if not m:
        sys.exit("gen_pinyin: no syllable list in " + path)
    body = re.sub(r"//[^\n]*", "", m.group(1))
    syllables = re.findall(r'"([a-z]*)"', body)
    if len(syllables) != 527 or syllables[0] != "" or syllables[1:] != sorted(syllables[1:]):
        sys.exit("gen_pinyin: the syllable list must be 527 entries, '' first, then sorted")
    return syllables


def read_unihan(path):
    """code point -> {field: value} for the fields this script uses."""
    wanted = set(MANDARIN_FIELDS) | {"kCantonese"}
    opener = bz2.open if path.endswith(".bz2") else open
    data = collections.defaultdict(dict)
    version = "unknown"
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("# Unicode version:"):
                version = line.split(":", 1)[1].strip()
            if not line.startswith("U+"):
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field in wanted:
                data[int(code[2:], 16)][field] = value
    return data, version


def toneless(reading):
    """A Unihan reading in the syllable list's spelling."""
    s = unicodedata.normalize("NFD", reading.strip().lower())
    s = s.replace("u\u0308", "v")
    s = "".join(c for c in s if not unicodedata.combining(c))
    if s in ("lve", "nve"):
        s = s[0] + "ue"
    return s


def mandarin_readings(fields):
    """Every Mandarin reading of a character, in field order."""
    out = []
    for name in MANDARIN_FIELDS:
        value = fields.get(name)
        if not value:
            continue
        for entry in value.split():
            if name == "kMandarin":
                out.append(entry)
            elif name == "kHanyuPinlu":
                out.append(entry.split("(", 1)[0])
            else:  # "location[,location]:reading[,reading]"
                out.extend(entry.split(":", 1)[1].split(","))
    return [toneless(r) for r in out if r]


def mandarin_choice(fields, listed):
    """Rules 2 and 3: a listed syllable, or None without Mandarin readings."""
    readings = mandarin_readings(fields)
    for r in readings:
        if r in listed:
            return r
    if readings:
        first = readings[0]
        for n in range(len(first) - 1, 0, -1):
            if first[:n] in listed:
                return first[:n]
    return None


def cantonese_homophones(unihan, listed, syllable_index):
    """Cantonese reading (with and without tone) -> most common Mandarin choice."""
    counts = {"tone": collections.defaultdict(collections.Counter),
              "bare": collections.defaultdict(collections.Counter)}
    for cp in sorted(unihan):
        fields = unihan[cp]
        if "kCantonese" not in fields:
            continue
        choice = mandarin_choice(fields, listed)
        if choice is None:
            continue
        jyut = fields["kCantonese"].split()[0]
        counts["tone"][jyut][choice] += 1
        counts["bare"][jyut.rstrip("0123456789")][choice] += 1

    def best(counter):
        return min(counter.items(), key=lambda kv: (-kv[1], syllable_index[kv[0]]))[0]

    return ({k: best(v) for k, v in counts["tone"].items()},
            {k: best(v) for k, v in counts["bare"].items()})


def build_matrix(unihan, syllables):
    listed = set(syllables[1:])
    index = {s: i for i, s in enumerate(syllables)}
    by_tone, by_bare = cantonese_homophones(unihan, listed, index)
    matrix = [0] * (ROWS * COLUMNS)
    previous = None
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            if not has_reading_region(lead, trail):
                continue
            code = lead << 8 | trail
            ch = bytes((lead, trail)).decode("gbk")
            if code in FIXED:
                documented, reading = FIXED[code]
                if ch != documented:
                    sys.exit("gen_pinyin: %04X is %s, not %s" % (code, ch, documented))
            else:
                fields = unihan.get(ord(ch), {})
                reading = mandarin_choice(fields, listed)
                if reading is None and "kCantonese" in fields:
                    jyut = fields["kCantonese"].split()[0]
                    reading = by_tone.get(jyut) or by_bare.get(jyut.rstrip("0123456789"))
                if reading is None:
                    reading = previous
                if reading is None:
                    sys.exit("gen_pinyin: no reading for %04X" % code)
            if reading not in listed:
                sys.exit("gen_pinyin: %04X reads %r, which is not listed" % (code, reading))
            matrix[(lead - 0x81) * COLUMNS + (trail - 0x40)] = index[reading]
            previous = reading
    return matrix


def check(matrix, syllables):
    index = {s: i for i, s in enumerate(syllables)}
    readings = 0
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            v = matrix[(lead - 0x81) * COLUMNS + (trail - 0x40)]
            assert 0 <= v < len(syllables)
            assert (v > 0) == has_reading_region(lead, trail), "%02X%02X" % (lead, trail)
            readings += v > 0
    assert readings == EXPECTED_READINGS, readings
    for code, (_, reading) in FIXED.items():
        assert matrix[((code >> 8) - 0x81) * COLUMNS + ((code & 0xFF) - 0x40)] == index[reading]


def write_or_check(tool, output, text, check_only):
    """Writes text to output, or with check_only reports whether output already
    holds exactly that text. Returns the exit status."""
    if check_only:
        current = open(output, encoding="utf-8").read() if os.path.exists(output) else ""
        if current != text:
            print("%s: %s is out of date" % (tool, output), file=sys.stderr)
            return 1
        return 0
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


def render(matrix, version):
    lines = [
        "// Generated by tools/gen_pinyin.py from Unihan_Readings.txt (Unicode %s," % version,
        "// Debian's unicode-data package) and the code page 936 mapping of Python's",
        "// gbk codec. Do not edit: change the generator and run it again.",
        "//",
        "// The reading matrix: for each GBK lead byte 0x81-0xFE a row of 191 syllable",
        "// indexes, one per trail byte 0x40-0xFE, each an index into kSyllables (0 for",
        "// no reading). " + "%d codes have a reading." % EXPECTED_READINGS,
        '#include "py/PYTables.h"',
        "",
        "namespace zel {",
        "namespace py {",
        "",
        "const std::int16_t kReadingMatrix[kMatrixRows * kMatrixColumns] = {",
    ]
    for row in range(ROWS):
        lines.append("    // lead byte 0x%02X" % (0x81 + row))
        values = matrix[row * COLUMNS:(row + 1) * COLUMNS]
        for i in range(0, COLUMNS, 16):
            lines.append("    " + " ".join("%d," % v for v in values[i:i + 16]))
    lines += ["};", "", "}  // namespace py", "}  // namespace zel", ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--unihan", default=DEFAULT_UNIHAN)
    ap.add_argument("--output", default=OUTPUT)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()

    syllables = read_syllables(TABLES_H)
    unihan, version = read_unihan(args.unihan)
    matrix = build_matrix(unihan, syllables)
    check(matrix, syllables)
    text = render(matrix, version)
    return write_or_check("gen_pinyin", args.output, text, args.check)


if __name__ == "__main__":
    sys.exit(main())
