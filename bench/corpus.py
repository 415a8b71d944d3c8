#!/usr/bin/env python3
"""A reproducible mixed file tree for the ZIP benchmarks.

The tree looks like a desktop client's data folder: prose documents, source
files, logs, already-compressed media and packages, thousands of small
configuration and note files in nested folders, and three large files. Every
byte, name and timestamp follows from the seed and the size, on any machine
and any Python 3 (only random.random() and SHAKE-256 supply randomness: both
are fixed by their definitions), so archives made from two runs are equal.

    python3 bench/corpus.py DIR [--mb 50] [--seed 20240611]

DIR is reused when it already holds the tree of the same size, seed and
generator version (a stamp file records them); otherwise it is rebuilt.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import sys
import zlib

VERSION = 1
DEFAULT_SEED = 20240611
STAMP = ".corpus-stamp.json"
# 2024-01-01 00:00:00 UTC, given to every file and folder so archives of the
# tree carry the same timestamps on every run.
MTIME = 1704067200

MB = 1 << 20

# Share of the tree's bytes per kind of content, for the default 50 MB; the
# small files are counted per MB rather than by share.
LARGE_LOG, LARGE_TEXT, LARGE_BLOB = 0.12, 0.10, 0.08
SHARES = {"docs": 0.16, "src": 0.20, "logs": 0.12, "media": 0.12}
SMALL_FILES_PER_MB = 50  # 2,500 small files in the default tree
SMALL_MAX = 4096

WORDS = (
    "the of and to in is was for on that with as by it at from this be are or an which have not "
    "had but were all one their there been has more its when who will would can if into other time "
    "data file page key value table record client server thread queue job lock timer index entry "
    "archive folder path name size offset length header block stream buffer cache memory handle "
    "user session request response message error status result option setting profile account "
    "window screen image picture document report summary history version update install network "
    "address route packet socket connection channel order price amount total count number list "
    "first last next previous start end begin finish open close read write create delete change "
    "move copy send receive check verify encrypt decrypt compress extract convert parse format "
    "local remote public private shared common simple quick small large empty full valid invalid "
    "because however therefore although while before after during between without within under "
    "system library module service process program function method object class member field "
    "customer product service support contact company office market region city country year "
    "morning evening today tomorrow week month season spring summer autumn winter river mountain"
).split()

SYLLABLES = "ka ri to ne mo sa lu vi de po ga te ni ro su ha mi ke ya zo fu an el or is un".split()


class Source:
    """The tree's random choices: random.random() of one seeded generator."""

    def __init__(self, seed):
        self._rng = random.Random(seed)
        self._r = self._rng.random

    def uniform(self):
        return self._r()

    def below(self, n):
        return int(self._r() * n)

    def between(self, lo, hi):
        """An integer in [lo, hi]."""
        return lo + int(self._r() * (hi - lo + 1))

    def skewed(self, n, power=2.2):
        """An index below n, small ones far more often (a word-frequency feel)."""
        return int(n * self._r() ** power)

    def pick(self, items):
        return items[int(self._r() * len(items))]


def blob(label, size):
    """size bytes that no compressor can shrink, a function of label alone."""
    return hashlib.shake_256(("zel-corpus/%d/%s" % (VERSION, label)).encode()).digest(size)


class Writer:
    """Generators of each kind of content; each returns about `size` bytes."""

    def __init__(self, src):
        self.s = src
        made = ["".join(src.pick(SYLLABLES) for _ in range(src.between(2, 4))) for _ in range(600)]
        self.vocab = WORDS + made

    def word(self):
        return self.vocab[self.s.skewed(len(self.vocab))]

    def sentence(self):
        s = self.s
        words = [self.word() for _ in range(s.between(4, 18))]
        if s.below(6) == 0:
            words.insert(s.below(len(words)), str(s.between(1, 99999)))
        text = " ".join(words)
        return text[0].upper() + text[1:] + s.pick(".....?!;")

    def prose(self, size):
        out, n = [], 0
        while n < size:
            para = " ".join(self.sentence() for _ in range(self.s.between(2, 7))) + "\n\n"
            out.append(para)
            n += len(para)
        return "".join(out).encode()[:size]

    def ident(self):
        return "%s_%s" % (self.word(), self.word())

    def c_source(self, size):
        s = self.s
        out = ["/* %s */\n#include <stdio.h>\n#include \"%s.h\"\n\n" % (self.sentence(), self.word())]
        n = len(out[0])
        while n < size:
            name, ctx, fld = self.ident(), self.word(), self.word()
            kind = s.below(3)
            if kind == 0:
                body = (
                    "/* %s */\nstatic int %s(struct %s *ctx, const char *buf, size_t len)\n{\n"
                    "    if (len < %d)\n        return -%d;\n"
                    "    for (size_t i = 0; i < len; ++i) {\n        ctx->%s += (unsigned char)buf[i] * %d;\n"
                    "        if (ctx->%s > %d)\n            ctx->%s %%= %d;\n    }\n    return %s_finish(ctx);\n}\n\n"
                    % (self.sentence(), name, ctx, s.between(1, 512), s.between(1, 40), fld,
                       s.between(2, 97), fld, s.between(1000, 99999), fld, s.between(7, 65521), ctx))
            elif kind == 1:
                body = "struct %s {\n" % ctx + "".join(
                    "    %s %s;  /* %s */\n" % (s.pick(["int", "long", "char *", "size_t", "double", "unsigned"]),
                                              self.word(), " ".join(self.word() for _ in range(s.between(2, 6))))
                    for _ in range(s.between(3, 10))) + "};\n\n"
            else:
                body = ("int %s_%s(void)\n{\n    int rc = %s(%d, \"%s\");\n"
                        "    if (rc != 0) {\n        fprintf(stderr, \"%s: %%d\\n\", rc);\n        return rc;\n    }\n"
                        "    return 0;\n}\n\n"
                        % (ctx, fld, name, s.between(0, 255), self.word(), self.sentence(), ))
            out.append(body)
            n += len(body)
        return "".join(out).encode()[:size]

    def py_source(self, size):
        s = self.s
        out = ['"""%s"""\n\nimport os\nimport sys\n\n' % self.sentence()]
        n = len(out[0])
        while n < size:
            name, arg, other = self.ident(), self.word(), self.word()
            body = ("def %s(%s, %s=%d):\n    \"\"\"%s\"\"\"\n    result = []\n    for item in %s:\n"
                    "        if item.%s > %s:\n            result.append(item.%s * %d)\n"
                    "        elif item is None:\n            raise ValueError(\"%s\")\n    return result\n\n\n"
                    % (name, arg, other, s.between(0, 100), self.sentence(), arg, self.word(), other,
                       self.word(), s.between(2, 9), self.sentence()))
            out.append(body)
            n += len(body)
        return "".join(out).encode()[:size]

    def log(self, size, start):
        s = self.s
        out, n, t = [], 0, start
        levels = ["INFO"] * 12 + ["DEBUG"] * 6 + ["WARN"] * 2 + ["ERROR"]
        while n < size:
            t += s.below(2500)
            sec, ms = divmod(t, 1000)
            mi, ss = divmod(sec, 60)
            hh, mm = divmod(mi, 60)
            if s.below(4):
                tail = "GET /api/v%d/%s/%s/%d status=%d bytes=%d ms=%d" % (
                    s.between(1, 3), self.word(), self.word(), s.between(1, 99999),
                    s.pick([200, 200, 200, 200, 204, 304, 404, 500]), s.between(0, 65535), s.skewed(3000))
            else:
                tail = self.sentence()
            line = "2024-03-%02d %02d:%02d:%02d.%03d %-5s [worker-%d] %s\n" % (
                1 + (hh // 24) % 28, hh % 24, mm, ss, ms, s.pick(levels), s.below(8), tail)
            out.append(line)
            n += len(line)
        return "".join(out).encode()[:size]

    def deflated(self, size):
        """Real deflate output (as in .gz and .zip packages), padded with noise if short."""
        data = zlib.compress(self.prose(size * 3), 9)[:size]
        return data + blob("pad/%d" % size, size - len(data))

    def small(self, size, ext):
        s = self.s
        if ext == ".json":
            items = ['  "%s": %s' % (self.word(), s.pick(['"%s"' % self.word(), str(s.below(10000)), "true", "null"]))
                     for _ in range(max(1, size // 24))]
            return ("{\n" + ",\n".join(items) + "\n}\n").encode()[:size]
        if ext == ".ini":
            lines = ["[%s]" % self.word()] + ["%s=%s" % (self.word(), s.pick([self.word(), str(s.below(1000))]))
                                             for _ in range(max(1, size // 14))]
            return ("\n".join(lines) + "\n").encode()[:size]
        if ext == ".xml":
            inner = "".join('  <%s id="%d">%s</%s>\n' % (w, s.below(999), self.sentence(), w)
                            for w in (self.word() for _ in range(max(1, size // 60))))
            return ("<?xml version=\"1.0\"?>\n<items>\n" + inner + "</items>\n").encode()[:size]
        if ext == ".h":
            return self.c_source(size)
        return self.prose(size)


def build(root, total_mb, seed):
    """Writes the tree under root; returns its manifest (paths and sizes)."""
    src = Source(seed)
    w = Writer(src)
    total = int(total_mb * MB)
    files = []  # (relative path, bytes)

    def emit(rel, data):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files.append((rel, len(data)))

    # Three large files.
    emit("large/server-2024-03.log", w.log(int(total * LARGE_LOG), 0))
    emit("large/handbook.txt", w.prose(int(total * LARGE_TEXT)))
    emit("large/update-package.bin", blob("large/update-package.bin", int(total * LARGE_BLOB)))

    def fill(budget, lo, hi, make):
        """Files of sizes in [lo, hi] until budget bytes are used."""
        used, i = 0, 0
        while used < budget:
            size = min(src.between(lo, hi), budget - used)
            make(i, size)
            used += size
            i += 1

    fill(int(total * SHARES["docs"]), 8 << 10, 512 << 10,
         lambda i, n: emit("docs/%s/%s-%03d.%s" % (w.word(), w.word(), i, src.pick(["txt", "md", "txt", "html"])),
                           w.prose(n)))

    modules = ["core", "net", "ui", "storage", "util", "crypto", "report", "sync"]

    def source_file(i, n):
        mod = src.pick(modules)
        if src.below(3) == 0:
            emit("src/%s/%s_%03d.py" % (mod, w.word(), i), w.py_source(n))
        else:
            emit("src/%s/%s_%03d.%s" % (mod, w.word(), i, src.pick(["c", "c", "cpp", "h"])), w.c_source(n))

    fill(int(total * SHARES["src"]), 1 << 10, 64 << 10, source_file)
    fill(int(total * SHARES["logs"]), 16 << 10, 1 << 20,
         lambda i, n: emit("logs/app-%03d.log" % i, w.log(n, i * 86400000)))

    def media_file(i, n):
        ext = src.pick(["jpg", "png", "gz", "zip", "mp3", "jpg"])
        name = "media/%s-%03d.%s" % (w.word(), i, ext)
        emit(name, w.deflated(n) if ext in ("gz", "zip") else blob(name, n))

    fill(int(total * SHARES["media"]), 4 << 10, 768 << 10, media_file)

    # Many small files in two levels of folders, a few of them empty.
    count = max(10, int(total_mb * SMALL_FILES_PER_MB))
    for i in range(count):
        ext = src.pick([".json", ".ini", ".xml", ".txt", ".h", ".txt"])
        size = 0 if src.below(100) == 0 else src.between(32, SMALL_MAX)
        emit("notes/d%02d/e%02d/%s-%04d%s" % (i % 17, src.below(9), w.word(), i, ext), w.small(size, ext) if size else b"")

    # Whatever share is left goes to one more document, so the tree's size is exact.
    rest = total - sum(n for _, n in files)
    if rest > 0:
        emit("docs/remainder.txt", w.prose(rest))

    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            os.utime(os.path.join(dirpath, name), (MTIME, MTIME))
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        os.utime(dirpath, (MTIME, MTIME))
    return sorted(files)


def digest(root, files):
    """SHA-256 over every path and content, in name order."""
    h = hashlib.sha256()
    for rel, _ in files:
        h.update(rel.encode() + b"\0")
        with open(os.path.join(root, rel), "rb") as f:
            h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def ensure(root, total_mb=50, seed=DEFAULT_SEED, log=None):
    """Makes sure root holds the tree for (total_mb, seed); returns its description.

    The tree itself is root/"corpus" so that archives hold names "corpus/...";
    the stamp sits beside it.
    """
    tree = os.path.join(root, "corpus")
    stamp_path = os.path.join(root, STAMP)
    want = {"version": VERSION, "mb": total_mb, "seed": seed}
    try:
        with open(stamp_path) as f:
            stamp = json.load(f)
        if all(stamp.get(k) == v for k, v in want.items()) and os.path.isdir(tree):
            return stamp
    except (OSError, ValueError):
        pass
    if log:
        log("generating a %g MB corpus (seed %d) in %s" % (total_mb, seed, tree))
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(tree)
    files = build(tree, total_mb, seed)
    stamp = dict(want)
    stamp.update({
        "path": tree,
        "files": len(files),
        "bytes": sum(n for _, n in files),
        "sha256": digest(tree, files),
    })
    with open(stamp_path, "w") as f:
        json.dump(stamp, f, indent=1)
    return stamp


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--mb", type=float, default=50)
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    a = ap.parse_args()
    stamp = ensure(a.dir, a.mb, a.seed, log=lambda m: print(m, file=sys.stderr))
    print(json.dumps(stamp, indent=1))


if __name__ == "__main__":
    main()
