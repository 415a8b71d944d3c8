#!/usr/bin/env python3
"""Runs every benchmark of the project beside its peer and prints one table.

Each workload is measured for the library and for a peer that does the same
job its own way, on the same input, alternating between them within one run,
several times; the figures are medians and the ratio compares the medians.
The ratio reads "how many times better ours is": the peer's time over ours
(or our throughput over the peer's, or the peer's size over ours), so above 1
means the library is faster or smaller.

Sources of figures:
  - the Google Benchmark programs in BUILD/bench (bench_*), run with
    repetitions and random interleaving; their entries are paired by name;
  - whole commands timed here: the zel tool against Info-ZIP zip/unzip and
    Python's zipfile on a generated 50 MB corpus, and zel db on an encrypted
    database against the same database unencrypted and against SQLCipher;
  - other benchmark scripts in bench/ (bench_*.sh), whose output is kept in
    the JSON as they print it.

    python3 bench/run_all.py --build build/bench --json build/bench.json

Only the Python 3 standard library is used.
"""

import argparse
import json
import os
import platform
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__
import corpus  # noqa: E402

MiB = 1 << 20
T0 = time.monotonic()


def log(msg):
    print("[%5.0fs] %s" % (time.monotonic() - T0, msg), file=sys.stderr, flush=True)


# ---- measuring commands ---------------------------------------------------------

class Failed(Exception):
    pass


def run_once(cmd, env=None, cwd=None, stdin_text=None):
    """Runs cmd to completion; returns (wall seconds, CPU seconds of the child).

    Dirty pages of the previous step are written out first, so that one tool
    does not pay for another's writes. Raises Failed when the command fails.
    """
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, env=env, cwd=cwd, input=stdin_text.encode() if stdin_text is not None else None,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        raise Failed("%s exited with %d: %s" % (os.path.basename(cmd[0]), p.returncode,
                                                p.stderr.decode(errors="replace").strip()[-400:]))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def run_once_peak(cmd, env=None, cwd=None):
    """As run_once, and the command's peak resident memory in MiB as a third
    value, taken by GNU time: a child forked from this script would count the
    script's own memory as well."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        wall, cpu = run_once(["/usr/bin/time", "-f", "%M", "-o", t.name] + cmd, env=env, cwd=cwd)
        return wall, cpu, int(t.read().split()[-1]) / 1024.0


class Side:
    """One contestant in a command workload.

    run(rep) performs one timed run and returns (wall, cpu); prepare(rep),
    when given, readies its input untimed first.
    """

    def __init__(self, label, run, prepare=None):
        self.label = label
        self.run = run
        self.prepare = prepare


def measure_sides(title, sides, reps):
    """Alternates the sides rep by rep, rotating who goes first; returns
    {label: {"wall": [...], "cpu": [...]} or {"error": text}}."""
    out = {s.label: {"wall": [], "cpu": []} for s in sides}
    for rep in range(reps):
        k = rep % len(sides)
        for s in sides[k:] + sides[:k]:
            r = out[s.label]
            if "error" in r:
                continue
            try:
                if s.prepare:
                    s.prepare(rep)
                wall, cpu = s.run(rep)
            except (Failed, OSError) as e:
                r["error"] = str(e)
                ERRORS.append("%s: %s: %s" % (title, s.label, e))
                log("  %s: %s failed: %s" % (title, s.label, e))
                continue
            r["wall"].append(wall)
            r["cpu"].append(cpu)
            log("  %s: %-22s run %d/%d  %.3f s" % (title, s.label, rep + 1, reps, wall))
    return out


def median(xs):
    return statistics.median(xs) if xs else None


# ---- results ---------------------------------------------------------------------

ROWS = []       # the table, in order
ERRORS = []


def add_row(family, workload, ours, peer, unit, better, source, note=None, key=None):
    """ours and peer: {"label", "value" (median in unit), "samples", ...} or with
    "error". better: "lower" (times, sizes) or "higher" (throughput)."""
    ratio = None
    if ours.get("value") and peer.get("value"):
        ratio = peer["value"] / ours["value"] if better == "lower" else ours["value"] / peer["value"]
    row = {"family": family, "workload": workload, "unit": unit, "better": better,
           "ours": ours, "peer": peer, "ratio": ratio, "source": source}
    if note:
        row["note"] = note
    if key:
        row["key"] = key
    ROWS.append(row)


def figure(label, samples, cpu=None, error=None, scale=1.0):
    if error:
        return {"label": label, "error": error}
    f = {"label": label, "value": median(samples) * scale if samples else None,
         "samples": [round(x * scale, 6) for x in samples]}
    if cpu:
        f["cpu_median"] = round(median(cpu), 6)
    return f


def add_command_rows(family, workload, measured, ours_label, peer_labels, key):
    o = measured[ours_label]
    ours = figure(ours_label, o["wall"], o["cpu"], o.get("error"))
    for p in peer_labels:
        m = measured[p]
        add_row(family, workload, ours, figure(p, m["wall"], m["cpu"], m.get("error")), "s", "lower",
                "command", key=key)


# ---- Google Benchmark programs ------------------------------------------------

# Pairs of entries: (family, workload, program, our entry, peer label, peer entry, key).
# The key names the workload so that a command measurement of the same thing
# is skipped when a program covers it.
GBENCH_PAIRS = [
    ("text", "GBK → UTF-8, mixed text", "bench_conv", "BM_GbkToUtf8_Library", "glibc iconv", "BM_GbkToUtf8_Iconv", None),
    ("text", "UTF-8 → GBK, mixed text", "bench_conv", "BM_Utf8ToGbk_Library", "glibc iconv", "BM_Utf8ToGbk_Iconv", None),
    ("ZIP", "extract to files, library calls, its own corpus", "bench_zip_extract", "BM_ZelExtractToFiles",
     "unzip", "BM_UnzipExtractToFiles", None),
    ("ZIP", "AES-256 keys of 100 items (PBKDF2-HMAC-SHA1, 1,000 iterations)", "bench_zip_aes_keys",
     "BM_AesKeys_Library/16", "OpenSSL PBKDF2", "BM_AesKeys_OpenSsl/16", None),
    ("database", "insert + scan + lookups in process, 1 KB pages", "bench_db", "library/encrypted",
     "plain (no key)", "library/plain", None),
    ("pinyin", "full pinyin of GBK text", "bench_pinyin", "BM_Convert/GetFullPy_NoSeparator", "plain copy", "BM_Copy", None),
    ("pinyin", "initials of GBK text", "bench_pinyin", "BM_Convert/GetPyHead_NoSeparator", "plain copy", "BM_Copy", None),
    ("pinyin", "word-aware full pinyin of GBK text", "bench_pinyin", "BM_Convert/Words_GetFullPy_NoSeparator",
     "per-character GetFullPy", "BM_Convert/GetFullPy_NoSeparator", None),
]

# Rows built from two quotients of one program's entries, as (numerator,
# denominator): what encryption costs each engine, against its own plain runs.
GBENCH_QUOTIENTS = [
    ("database", "encryption cost (encrypted ÷ plain), same workload", "bench_db",
     ("library/encrypted", "library/plain"), "SQLCipher", ("sqlcipher/hmac", "sqlite3-shell/plain")),
]

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def gbench_programs(build):
    d = os.path.join(build, "bench")
    if not os.path.isdir(d):
        return []
    return sorted(os.path.join(d, n) for n in os.listdir(d)
                  if n.startswith("bench_") and os.access(os.path.join(d, n), os.X_OK)
                  and os.path.isfile(os.path.join(d, n)))


# Options that shrink a program's own input for --quick.
QUICK_ARGS = {"bench_db": ["--rows=20000"]}


def run_gbench(prog, reps, min_time, quick=False):
    """{entry name: {"seconds": [...], "bytes_per_second": [...]}} of one program."""
    cmd = [prog] + (QUICK_ARGS.get(os.path.basename(prog), []) if quick else []) + [ "--benchmark_format=json", "--benchmark_repetitions=%d" % reps,
           "--benchmark_enable_random_interleaving=true"]
    if min_time:
        cmd.append("--benchmark_min_time=%g" % min_time)
    log("%s (%d repetitions)" % (os.path.basename(prog), reps))
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise Failed("exited with %d: %s" % (p.returncode, p.stderr.decode(errors="replace").strip()[-400:]))
    # Some programs print a summary of their own after the report.
    data, _ = json.JSONDecoder().raw_decode(p.stdout.decode(errors="replace").lstrip())
    entries = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred"):
            ERRORS.append("%s: %s: %s" % (os.path.basename(prog), b["name"], b.get("error_message", "error")))
            continue
        name = b.get("run_name") or b["name"]
        e = entries.setdefault(name, {"seconds": [], "bytes_per_second": []})
        e["seconds"].append(b["real_time"] * UNIT_SECONDS[b.get("time_unit", "ns")])
        if "bytes_per_second" in b:
            e["bytes_per_second"].append(b["bytes_per_second"])
    return entries


def gbench_figure(label, e):
    """Throughput in MiB/s when the entry counts bytes, else time per run."""
    if e["bytes_per_second"]:
        return figure(label, e["bytes_per_second"], scale=1.0 / MiB), "MiB/s", "higher"
    return figure(label, e["seconds"]), "s", "lower"


def family_of(name):
    """The family a benchmark program or script belongs to, from its name."""
    for part, family in (("conv", "text"), ("pinyin", "pinyin"), ("db", "database"), ("sqlcipher", "database"),
                         ("zip", "zip")):
        if part in name:
            return family
    return None


def gbench_all(build, reps, min_time, results, families, quick):
    for prog in gbench_programs(build):
        name = os.path.basename(prog)
        if family_of(name) not in families and family_of(name) is not None:
            continue
        try:
            results[name] = run_gbench(prog, reps, min_time, quick)
        except (Failed, ValueError, OSError) as e:
            ERRORS.append("%s: %s" % (name, e))
            log("  %s failed: %s" % (name, e))
            results[name] = {"error": str(e)}


def find_entry(entries, name):
    """The entry called name, allowing the suffixes a program's settings add
    ("/iterations:3", "/min_time:3.000/real_time")."""
    if name in entries:
        return entries[name]
    for k, v in entries.items():
        if k.startswith(name + "/") and all(":" in part or part in ("real_time", "process_time")
                                            for part in k[len(name) + 1:].split("/")):
            return v
    return None


def gbench_rows(results, families):
    covered = set()
    for family, workload, prog, ours, peer_label, peer, key in GBENCH_PAIRS:
        if family.lower() not in families:
            continue
        entries = results.get(prog)
        if not entries or "error" in entries:
            continue
        o_entry, p_entry = find_entry(entries, ours), find_entry(entries, peer)
        if not o_entry or not p_entry:
            continue
        o, unit, better = gbench_figure("ZELUtil", o_entry)
        p, _, _ = gbench_figure(peer_label, p_entry)
        add_row(family, workload, o, p, unit, better, "gbench:" + prog, key=key)
        if key:
            covered.add(key)
    for family, workload, prog, ours, peer_label, peer in GBENCH_QUOTIENTS:
        entries = results.get(prog)
        if family.lower() not in families or not entries or "error" in entries:
            continue
        found = [find_entry(entries, n) for n in ours + peer]
        if not all(found):
            continue
        q = [median(found[0]["seconds"]) / median(found[1]["seconds"]),
             median(found[2]["seconds"]) / median(found[3]["seconds"])]
        add_row(family, workload, {"label": "ZELUtil", "value": q[0]}, {"label": peer_label, "value": q[1]},
                "×", "lower", "gbench:" + prog)
    return covered


# ---- ZIP ---------------------------------------------------------------------------

PY_ZIP_CREATE = r"""
import os, sys, zipfile
out, top = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=8) as z:
    for d, dirs, files in os.walk(top):
        dirs.sort()
        z.write(d)
        for f in sorted(files):
            z.write(os.path.join(d, f))
"""
PY_ZIP_EXTRACT = r"""
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    z.extractall(sys.argv[2])
"""


def tree_sizes(top):
    """{relative path: size} of every file under top."""
    out = {}
    for d, _, files in os.walk(top):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, top)] = os.path.getsize(p)
    return out


def zip_workloads(zel, work, corpus_mb, reps, skip):
    info = corpus.ensure(os.path.join(work, "corpus-%gmb" % corpus_mb), corpus_mb, log=log)
    tree = info["path"]
    parent = os.path.dirname(tree)
    size_label = "%g MB corpus" % corpus_mb
    archives = {"zel zip create": os.path.join(work, "zel.zip"),
                "zel zip create -j 1": os.path.join(work, "zel-j1.zip"),
                "zip -8": os.path.join(work, "infozip.zip"),
                "Python zipfile": os.path.join(work, "pyzipfile.zip")}
    env = dict(os.environ)
    env.pop("ZEL_ZIP_PASSWORD", None)

    def creator(label, cmd):
        def prepare(rep):
            if os.path.exists(archives[label]):
                os.remove(archives[label])
        return Side(label, lambda rep: run_once(cmd, env=env, cwd=parent), prepare)

    sides = [creator("zel zip create", [zel, "zip", "create", archives["zel zip create"], "-r", "corpus"]),
             creator("zel zip create -j 1", [zel, "zip", "create", "--threads", "1", archives["zel zip create -j 1"],
                                             "-r", "corpus"]),
             creator("zip -8", ["zip", "-8", "-r", "-q", archives["zip -8"], "corpus"]),
             creator("Python zipfile", [sys.executable, "-c", PY_ZIP_CREATE, archives["Python zipfile"], "corpus"])]
    if ("zip", "create") not in skip:
        log("ZIP create: %d files, %.1f MiB" % (info["files"], info["bytes"] / MiB))
        m = measure_sides("zip create", sides, reps)
        note = None
        if "error" not in m["zel zip create"]:
            t = subprocess.run(["unzip", "-tqq", archives["zel zip create"]], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            if t.returncode != 0:
                note = "unzip -t rejects the archive: " + t.stdout.decode(errors="replace")[-300:]
                ERRORS.append("zip create: " + note)
        cores = os.cpu_count() or 1
        add_command_rows("ZIP", "create, %s, %d cores" % (size_label, cores), m, "zel zip create",
                         ["zip -8", "Python zipfile"], ("zip", "create"))
        if note:
            ROWS[-1]["note"] = ROWS[-2]["note"] = note
        add_command_rows("ZIP", "create, %s, 1 worker" % size_label, m, "zel zip create -j 1",
                         ["zip -8", "Python zipfile"], ("zip", "create"))
        sizes = {k: os.path.getsize(v) for k, v in archives.items() if os.path.exists(v)}
        if "zel zip create" in sizes:
            for peer in ("zip -8", "Python zipfile"):
                if peer in sizes:
                    add_row("ZIP", "archive size, " + size_label,
                            {"label": "zel zip create", "value": sizes["zel zip create"] / MiB},
                            {"label": peer, "value": sizes[peer] / MiB}, "MiB", "lower", "command",
                            key=("zip", "size"))

    if ("zip", "extract") in skip:
        return info
    # Every extractor reads the same archive, the one Info-ZIP made.
    source = archives["zip -8"]
    if not os.path.exists(source):
        try:
            run_once(["zip", "-8", "-r", "-q", source, "corpus"], cwd=parent)
        except Failed as e:
            ERRORS.append("zip extract: no input archive: %s" % e)
            return info
    expected = tree_sizes(parent + "/corpus")

    def extractor(label, cmd_for):
        dest = os.path.join(work, "out-" + re.sub(r"\W+", "-", label))

        def prepare(rep):
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
        return Side(label, lambda rep: run_once(cmd_for(dest), env=env), prepare), dest

    ours, ours_dest = extractor("zel zip extract", lambda d: [zel, "zip", "extract", source, "-d", d])
    unz, _ = extractor("unzip", lambda d: ["unzip", "-q", "-o", source, "-d", d])
    pyz, _ = extractor("Python zipfile", lambda d: [sys.executable, "-c", PY_ZIP_EXTRACT, source, d])
    log("ZIP extract: %.1f MiB archive from zip -8" % (os.path.getsize(source) / MiB))
    m = measure_sides("zip extract", [ours, unz, pyz], reps)
    note = None
    if "error" not in m["zel zip extract"]:
        got = tree_sizes(os.path.join(ours_dest, "corpus"))
        if got != expected:
            note = "extracted tree differs from the corpus (%d of %d files match)" % (
                sum(1 for k, v in expected.items() if got.get(k) == v), len(expected))
            ERRORS.append("zip extract: " + note)
    add_command_rows("ZIP", "extract, " + size_label, m, "zel zip extract", ["unzip", "Python zipfile"],
                     ("zip", "extract"))
    if note:
        ROWS[-1]["note"] = ROWS[-2]["note"] = note
    for d in os.listdir(work):
        if d.startswith("out-"):
            shutil.rmtree(os.path.join(work, d), ignore_errors=True)
    if ("zip", "aes") not in skip:
        zip_aes_workloads(zel, work, parent, size_label, reps)
    if ("zip", "methods") not in skip:
        zip_method_workloads(zel, work, parent, size_label, reps)
    return info


def write_zstd_zip(parent, top, path):
    """The corpus as a ZIP of Zstandard items (method 93), which no archiver
    here writes: the zstd command compresses each file and the records are
    written around its output. Empty files are stored."""
    import struct
    import zlib
    out, central, count = bytearray(), bytearray(), 0
    for d, _, files in sorted(os.walk(os.path.join(parent, top))):
        for f in sorted(files):
            full = os.path.join(d, f)
            name = os.path.relpath(full, parent).encode()
            with open(full, "rb") as fh:
                data = fh.read()
            method, packed = 0, data
            if data:
                method = 93
                packed = subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE,
                                        check=True).stdout
            crc, offset = zlib.crc32(data), len(out)
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x5A21, crc, len(packed),
                               len(data), len(name), 0) + name + packed
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0x5A21, crc,
                                   len(packed), len(data), len(name), 0, 0, 0, 0, 0, offset) + name
            count += 1
    with open(path, "wb") as fh:
        fh.write(out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central),
                                             len(out), 0))


def zip_method_workloads(zel, work, parent, size_label, reps):
    """Reading items of the other methods: the corpus as BZip2 items (made by
    7-Zip) and as Zstandard items, extracted by zel and by 7-Zip (and Python's
    zipfile, which reads BZip2 but not Zstandard)."""
    if not shutil.which("7z") or not shutil.which("zstd"):
        ERRORS.append("zip methods: 7z and zstd are needed")
        return
    env = dict(os.environ)
    env.pop("ZEL_ZIP_PASSWORD", None)
    bz, zs = os.path.join(work, "bzip2.zip"), os.path.join(work, "zstd.zip")
    if not os.path.exists(bz):
        run_once(["7z", "a", "-tzip", "-mm=BZip2", "-bd", bz, "corpus"], cwd=parent)
    if not os.path.exists(zs):
        write_zstd_zip(parent, "corpus", zs)
    expected = tree_sizes(parent + "/corpus")

    def extractor(label, cmd_for):
        dest = os.path.join(work, "out-" + re.sub(r"\W+", "-", label))

        def prepare(rep):
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
        return Side(label, lambda rep: run_once(cmd_for(dest), env=env), prepare), dest

    for method, source, python in (("BZip2", bz, True), ("Zstandard", zs, False)):
        sides = [extractor("zel zip extract", lambda d, s=source: [zel, "zip", "extract", s, "-d", d]),
                 extractor("7z x", lambda d, s=source: ["7z", "x", "-y", "-bd", "-o" + d, s])]
        if python:
            sides.append(extractor("Python zipfile", lambda d, s=source: [sys.executable, "-c", PY_ZIP_EXTRACT,
                                                                            s, d]))
        log("ZIP extract %s: %.1f MiB archive" % (method, os.path.getsize(source) / MiB))
        m = measure_sides("zip extract " + method, [side for side, _ in sides], reps)
        add_command_rows("ZIP", "extract %s items, %s" % (method, size_label), m, "zel zip extract",
                         [side.label for side, _ in sides[1:]], ("zip", "methods"))
        if "error" not in m["zel zip extract"]:
            if tree_sizes(os.path.join(sides[0][1], "corpus")) != expected:
                ERRORS.append("zip extract %s: extracted tree differs from the corpus" % method)
        for d in os.listdir(work):
            if d.startswith("out-"):
                shutil.rmtree(os.path.join(work, d), ignore_errors=True)


def zip_aes_workloads(zel, work, parent, size_label, reps):
    """AES-256 against no encryption, zel against zel: what -e costs on the
    same corpus, creating and extracting. 7-Zip, which also derives a key per
    item, extracts the same AES archive beside it."""
    plain, aes = os.path.join(work, "zel-plain.zip"), os.path.join(work, "zel-aes.zip")
    env = dict(os.environ)
    env["ZEL_ZIP_PASSWORD"] = "bench password"

    def creator(label, path, extra):
        def prepare(rep):
            if os.path.exists(path):
                os.remove(path)
        return Side(label, lambda rep: run_once([zel, "zip", "create"] + extra + [path, "-r", "corpus"],
                                                env=env, cwd=parent), prepare)

    m = measure_sides("zip create -e", [creator("zel zip create -e", aes, ["-e"]),
                                        creator("zel zip create", plain, [])], reps)
    add_command_rows("ZIP", "create -e (AES-256), " + size_label, m, "zel zip create -e", ["zel zip create"],
                     ("zip", "aes-create"))
    if not (os.path.exists(aes) and os.path.exists(plain)):
        return

    def extractor(label, cmd_for):
        dest = os.path.join(work, "out-" + re.sub(r"\W+", "-", label))

        def prepare(rep):
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
        return Side(label, lambda rep: run_once(cmd_for(dest), env=env), prepare)

    sides = [extractor("zel zip extract, AES-256", lambda d: [zel, "zip", "extract", aes, "-d", d]),
             extractor("zel zip extract", lambda d: [zel, "zip", "extract", plain, "-d", d])]
    if shutil.which("7z"):
        sides.append(extractor("7z x, AES-256", lambda d: ["7z", "x", "-y", "-bd", "-p" + env["ZEL_ZIP_PASSWORD"],
                                                            "-o" + d, aes]))
    m = measure_sides("zip extract AES", sides, reps)
    add_command_rows("ZIP", "extract AES-256, " + size_label, m, "zel zip extract, AES-256",
                     [s.label for s in sides[1:]], ("zip", "aes-extract"))
    for d in os.listdir(work):
        if d.startswith("out-"):
            shutil.rmtree(os.path.join(work, d), ignore_errors=True)

def alternate_peak(title, cmds, prepare, reps, env, cwd):
    """Runs each command of cmds ({label: argv}) reps times, alternating as
    measure_sides does, with prepare(label) untimed before each run; returns
    {label: {"wall", "cpu", "peak"} or {"error"}}."""
    out = {k: {"wall": [], "cpu": [], "peak": []} for k in cmds}
    names = list(cmds)
    for rep in range(reps):
        k = rep % len(names)
        for name in names[k:] + names[:k]:
            r = out[name]
            if "error" in r:
                continue
            try:
                prepare(name)
                wall, cpu, peak = run_once_peak(cmds[name], env=env, cwd=cwd)
            except (Failed, OSError) as e:
                r["error"] = str(e)
                ERRORS.append("%s: %s: %s" % (title, name, e))
                continue
            r["wall"].append(wall)
            r["cpu"].append(cpu)
            r["peak"].append(peak)
            log("  %s: %-22s run %d/%d  %.1f s, %.0f MiB" % (title, name, rep + 1, reps, wall, peak))
    return out


def peak_rows(title, label, m, ours, peers):
    """Rows of time, then of peak memory, of ours against each peer."""
    o = m[ours]
    for p in peers:
        q = m[p]
        add_row("ZIP", title + ", " + label, figure(ours, o["wall"], o["cpu"], o.get("error")),
                figure(p, q["wall"], q["cpu"], q.get("error")), "s", "lower", "command")
    for p in peers:
        q = m[p]
        add_row("ZIP", title + " peak memory, " + label, figure(ours, o["peak"], error=o.get("error")),
                figure(p, q["peak"], error=q.get("error")), "MiB", "lower", "command")


def zip_many_workloads(zel, work, items, empties, reps):
    """Archives of many small items: test and extract of items stored items
    beside unzip (time and peak memory: what grows with the item count), and
    empties empty files extracted beside unzip."""
    top = os.path.join(work, "many")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    env = dict(os.environ)
    env.pop("ZEL_ZIP_PASSWORD", None)
    make = ("import sys, zipfile\nn = int(sys.argv[2])\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    for i in range(n):\n        z.writestr('d%03d/f%07d.txt' % (i % 1000, i), sys.argv[3] % i if sys.argv[3] else '')\n")
    out = os.path.join(top, "out")

    def fresh_out(name):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    for count, content, what in ((items, "%d\n", "%s stored items" % format(items, ",")),
                                 (empties, "", "%s empty files" % format(empties, ","))):
        if count <= 0:
            continue
        archive = os.path.join(top, "many.zip")
        log("ZIP many: making %s" % what)
        subprocess.run([sys.executable, "-c", make, archive, str(count), content], check=True)
        if content:
            m = alternate_peak("zip test many", {"zel zip test": [zel, "zip", "test", "-q", archive],
                                                 "unzip -t": ["unzip", "-tqq", archive]},
                               lambda name: None, reps, env, top)
            peak_rows("test", what, m, "zel zip test", ["unzip -t"])
        m = alternate_peak("zip extract many", {"zel zip extract": [zel, "zip", "extract", "-q", "-o", archive,
                                                                    "-d", out],
                                                "unzip": ["unzip", "-qq", "-o", archive, "-d", out]},
                           fresh_out, reps, env, top)
        peak_rows("extract", what, m, "zel zip extract", ["unzip"])
        os.remove(archive)
    shutil.rmtree(top, ignore_errors=True)


def zip_big_workloads(zel, work, gb, reps):
    """One sparse file of gb GiB through create and extract: time and peak
    memory of each side, alternating as measure_sides does."""
    top = os.path.join(work, "big")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    src = os.path.join(top, "big.bin")
    with open(src, "wb") as f:
        f.truncate(int(gb * (1 << 30)))
    label = "%g GB sparse file" % gb
    env = dict(os.environ)
    env.pop("ZEL_ZIP_PASSWORD", None)
    archives = {"zel zip create": os.path.join(top, "zel.zip"), "zip -8": os.path.join(top, "infozip.zip"),
                "Python zipfile": os.path.join(top, "py.zip")}
    py_create = ("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, "
                 "compresslevel=8) as z:\n    z.write(sys.argv[2], 'big.bin')")
    create = {"zel zip create": [zel, "zip", "create", archives["zel zip create"], "big.bin"],
              "zip -8": ["zip", "-8", "-q", archives["zip -8"], "big.bin"],
              "Python zipfile": [sys.executable, "-c", py_create, archives["Python zipfile"], "big.bin"]}

    def fresh_archive(name):
        if name in archives and os.path.exists(archives[name]):
            os.remove(archives[name])

    log("ZIP create: %s" % label)
    m = alternate_peak("zip create big", create, fresh_archive, reps, env, top)
    peak_rows("create", label, m, "zel zip create", ["zip -8", "Python zipfile"])
    os.remove(archives["Python zipfile"]) if os.path.exists(archives["Python zipfile"]) else None
    if os.path.exists(archives["zel zip create"]):
        t = subprocess.run(["unzip", "-tqq", archives["zel zip create"]], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if t.returncode != 0:
            ERRORS.append("zip create big: unzip -t rejects the archive")
        os.remove(archives["zel zip create"])

    source = archives["zip -8"]
    if not os.path.exists(source):
        return
    out = os.path.join(top, "out")
    py_extract = "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
    extract = {"zel zip extract": [zel, "zip", "extract", "-q", source, "-d", out],
               "unzip": ["unzip", "-q", "-o", source, "-d", out],
               "Python zipfile": [sys.executable, "-c", py_extract, source, out]}

    def fresh_out(name):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    log("ZIP extract: %s" % label)
    m = alternate_peak("zip extract big", extract, fresh_out, reps, env, top)
    peak_rows("extract", label, m, "zel zip extract", ["unzip", "Python zipfile"])
    shutil.rmtree(top, ignore_errors=True)


# ---- many tiny files, a real tree, the write limit, start-up -------------------------

def tiny_tree(top, count):
    """count files of about 33 bytes each, a thousand to a folder."""
    if os.path.isdir(top) and sum(len(f) for _, _, f in os.walk(top)) == count:
        return
    shutil.rmtree(top, ignore_errors=True)
    for i in range(count):
        d = os.path.join(top, "d%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d)
        with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
            f.write("file %05d of the tiny-file tree\n" % i)


def time_and_peak_rows(family, title, m, ours, peers):
    o = m[ours]
    for p in peers:
        q = m[p]
        add_row(family, title, figure(ours, o["wall"], o["cpu"], o.get("error")),
                figure(p, q["wall"], q["cpu"], q.get("error")), "s", "lower", "command")
    for p in peers:
        q = m[p]
        add_row(family, title + ", peak memory", figure(ours, o["peak"], error=o.get("error")),
                figure(p, q["peak"], error=q.get("error")), "MiB", "lower", "command")


def write_limit(tree, dest):
    """Seconds to write every file of tree under dest with plain open, write
    and close, the contents read beforehand: what extraction could reach."""
    items = []
    for d, _, files in os.walk(tree):
        rel = os.path.relpath(d, tree)
        for name in files:
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    items.append((rel, name, f.read()))
    shutil.rmtree(dest, ignore_errors=True)
    os.sync()
    t0 = time.perf_counter()
    made = set()
    for rel, name, data in items:
        d = os.path.join(dest, rel)
        if d not in made:
            os.makedirs(d, exist_ok=True)
            made.add(d)
        fd = os.open(os.path.join(d, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, data)
        os.close(fd)
    return time.perf_counter() - t0


def many_files_workloads(zel, work, reps, tiny_count, real_tree, real_reps):
    env = dict(os.environ)
    env.pop("ZEL_ZIP_PASSWORD", None)
    top = os.path.join(work, "tiny")
    tiny_tree(os.path.join(top, "tiny"), tiny_count)
    archives = {"zel zip create": os.path.join(work, "tiny-zel.zip"), "zip -r": os.path.join(work, "tiny-zip.zip")}
    cmds = {"zel zip create": [zel, "zip", "create", archives["zel zip create"], "-r", "tiny"],
            "zip -r": ["zip", "-q", "-r", archives["zip -r"], "tiny"]}

    def fresh(name):
        if os.path.exists(archives[name]):
            os.remove(archives[name])
    log("ZIP create: %d tiny files" % tiny_count)
    m = alternate_peak("zip create tiny", cmds, fresh, reps, env=env, cwd=top)
    time_and_peak_rows("ZIP", "create, %s tiny files" % format(tiny_count, ","), m, "zel zip create", ["zip -r"])
    for p in archives.values():
        if os.path.exists(p):
            os.remove(p)
    shutil.rmtree(top, ignore_errors=True)

    if not real_tree:
        return
    roots = [r for r in ("/usr/include", "/usr/share/doc") if os.path.isdir(r)]
    rel = [r.lstrip("/") for r in roots]
    tree_files = sum(len(f) for r in roots for _, _, f in os.walk(r))
    label = "real tree (%s, %s files)" % (" + ".join(roots), format(tree_files, ","))
    archives = {"zel zip create": os.path.join(work, "real-zel.zip"),
                "zel zip create -j 1": os.path.join(work, "real-zel-j1.zip"),
                "zip -r": os.path.join(work, "real-zip.zip")}
    cmds = {"zel zip create": [zel, "zip", "create", "-j", "2", archives["zel zip create"], "-r"] + rel,
            "zel zip create -j 1": [zel, "zip", "create", "-j", "1", archives["zel zip create -j 1"], "-r"] + rel,
            "zip -r": ["zip", "-q", "-r", archives["zip -r"]] + rel}
    log("ZIP create: %s" % label)
    m = alternate_peak("zip create real", cmds, fresh, real_reps, env=env, cwd="/")
    time_and_peak_rows("ZIP", "create, %s, 2 workers" % label, m, "zel zip create",
                       ["zel zip create -j 1", "zip -r"])
    time_and_peak_rows("ZIP", "create, %s, 1 worker" % label, m, "zel zip create -j 1", ["zip -r"])

    # Extraction of the zip -r archive, against unzip and against writing the
    # same files with nothing else to do.
    source = archives["zip -r"]
    for p in (archives["zel zip create"], archives["zel zip create -j 1"]):
        if os.path.exists(p):
            os.remove(p)
    if not os.path.exists(source):
        return
    out = os.path.join(work, "real-out")
    cmds = {"zel zip extract": [zel, "zip", "extract", "-q", source, "-d", out],
            "unzip": ["unzip", "-q", "-o", source, "-d", out]}

    def fresh_out(name):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
    log("ZIP extract: %s" % label)
    m = alternate_peak("zip extract real", cmds, fresh_out, real_reps, env=env, cwd=None)
    time_and_peak_rows("ZIP", "extract, " + label, m, "zel zip extract", ["unzip"])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run(["unzip", "-q", "-o", source, "-d", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    limit = [write_limit(out, os.path.join(work, "real-write")) for _ in range(real_reps)]
    o = m["zel zip extract"]
    add_row("ZIP", "extract against the write limit, " + label,
            figure("zel zip extract", o["wall"], o["cpu"], o.get("error")),
            figure("open/write/close of the same files", limit), "s", "lower", "command",
            note="the peer writes files already in memory: the ceiling, not a competitor")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "real-write"), ignore_errors=True)
    os.remove(source)


def startup_workloads(zel, work, reps, loops):
    """Start-up: a command that does next to nothing, run loops times from one
    shell per measurement, against peers doing the same nothing."""
    tiny = os.path.join(work, "tiny.txt")
    with open(tiny, "w", encoding="utf-8") as f:
        f.write("hello, 你好\n")

    def looped(label, cmd):
        script = 'i=0; while [ $i -lt %d ]; do "$@" >/dev/null || exit 1; i=$((i+1)); done' % loops
        return Side(label, lambda rep: run_once(["sh", "-c", script, "sh"] + cmd))
    for title, ours, peer in (
            ("start-up: zel --version against unzip -v", ("zel --version", [zel, "--version"]),
             ("unzip -v", ["unzip", "-v"])),
            ("start-up: zel conv of a 14-byte file against iconv",
             ("zel conv -f utf-8 -t gbk", [zel, "conv", "-f", "utf-8", "-t", "gbk", tiny]),
             ("iconv -f utf-8 -t gbk", ["iconv", "-f", "utf-8", "-t", "gbk", tiny]))):
        m = measure_sides(title, [looped(*ours), looped(*peer)], reps)
        add_command_rows("tool", "%s (%d runs in a shell loop)" % (title, loops), m, ours[0], [peer[0]], None)
    os.remove(tiny)


# ---- database ---------------------------------------------------------------------

# Every database of these workloads has 1 KB pages, the encrypted format's
# page size, so that the three sides differ only in what they do to a page.
PAGE_SIZE = 1024
# Bytes a row of the table below takes in a database of such pages.
ROW_BYTES = 124.0
FILLER = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut "
          "labore et dolore magna aliqua ut enim ad minim veniam quis nostrud exercitation ullamco laboris "
          "nisi ut aliquip ex ea commodo consequat duis aute irure dolor in reprehenderit in voluptate velit")
SCHEMA = "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER NOT NULL, v TEXT NOT NULL)"
# Raw 32-byte keys for SQLCipher, so that neither side spends time on key
# stretching and the figures compare page work.
CIPHER_KEY = "x'%s'" % ("5a" * 32)
CIPHER_NEWKEY = "x'%s'" % ("c3" * 32)


def insert_sql(rows):
    return ("INSERT INTO t(id, k, v) WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %d) "
            "SELECT i, (i * 2654435761) %% 1000003, printf('%%08d %%s', i, substr('%s', 1 + (i * 37) %% 90, 90)) "
            "FROM c" % (rows, FILLER))


SCAN_SQL = "SELECT count(*), sum(length(v)), max(k) FROM t"


def lookup_sql(rows, lookups):
    # Row ids in a scattered order, joined one by one: nearly every lookup
    # misses the page cache once the database is much larger than it.
    return ("SELECT count(*), sum(length(t.v)) FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM c WHERE i < %d) SELECT (i * 2654435761) %% %d + 1 AS id FROM c) AS q CROSS JOIN t ON t.id = q.id"
            % (lookups, rows))


def db_workloads(zel, work, db_mb, reps, skip, lookups):
    rows = max(1000, int(db_mb * MiB / ROW_BYTES))
    lookups = min(lookups, rows)
    files = {"encrypted": os.path.join(work, "encrypted.db"), "plain": os.path.join(work, "plain.db"),
             "sqlcipher": os.path.join(work, "sqlcipher.db")}
    zel_env = {"encrypted": dict(os.environ, ZEL_DB_KEY="bench key 1"), "plain": dict(os.environ, ZEL_DB_KEY="")}
    cipher_head = "PRAGMA key = \"%s\";\nPRAGMA cipher_page_size = %d;\n" % (CIPHER_KEY, PAGE_SIZE)

    def zel_db(kind, sql):
        return lambda rep: run_once([zel, "db", files[kind]] + [a for s in sql for a in ("-e", s)],
                                    env=zel_env[kind])

    def cipher_db(sql):
        return lambda rep: run_once(["sqlcipher", files["sqlcipher"]],
                                    stdin_text=cipher_head + "".join(s + ";\n" for s in sql))

    def fresh(kind):
        def prepare(rep):
            for suffix in ("", "-journal"):
                if os.path.exists(files[kind] + suffix):
                    os.remove(files[kind] + suffix)
        return prepare

    def sides(sql, prepare=False):
        return [Side("ZELUtil encrypted", zel_db("encrypted", sql), fresh("encrypted") if prepare else None),
                Side("plain (no key)", zel_db("plain", sql), fresh("plain") if prepare else None),
                Side("SQLCipher", cipher_db(sql), fresh("sqlcipher") if prepare else None)]

    peers = ["plain (no key)", "SQLCipher"]
    fam = "database"
    label_db = "%g MB database" % db_mb
    # The inserts build the databases the later workloads read, so they run
    # even when a program covers them.
    log("database inserts: %d rows in one transaction (%s)" % (rows, label_db))
    m = measure_sides("db inserts", sides(["PRAGMA page_size = %d" % PAGE_SIZE, SCHEMA, insert_sql(rows)],
                                          prepare=True), reps)
    if ("db", "inserts") not in skip:
        add_command_rows(fam, "insert %d rows, one transaction" % rows, m, "ZELUtil encrypted", peers,
                         ("db", "inserts"))
    sizes = {k: os.path.getsize(v) for k, v in files.items() if os.path.exists(v)}

    if ("db", "scan") not in skip:
        log("database full scan")
        m = measure_sides("db scan", sides([SCAN_SQL]), reps)
        add_command_rows(fam, "full scan, " + label_db, m, "ZELUtil encrypted", peers, ("db", "scan"))
    if ("db", "lookups") not in skip:
        log("database point lookups: %d" % lookups)
        m = measure_sides("db lookups", sides([lookup_sql(rows, lookups)]), reps)
        add_command_rows(fam, "%d point lookups, %s" % (lookups, label_db), m, "ZELUtil encrypted", peers,
                         ("db", "lookups"))
    if ("db", "rekey") not in skip:
        copies = {"encrypted": files["encrypted"] + ".rekey", "sqlcipher": files["sqlcipher"] + ".rekey"}

        def copy(kind):
            def prepare(rep):
                for suffix in ("", "-journal"):
                    if os.path.exists(copies[kind] + suffix):
                        os.remove(copies[kind] + suffix)
                shutil.copyfile(files[kind], copies[kind])
            return prepare

        rekey_env = dict(zel_env["encrypted"], ZEL_DB_NEWKEY="bench key 2")
        ours = Side("ZELUtil re-key", lambda rep: run_once([zel, "db", "rekey", copies["encrypted"]], env=rekey_env),
                    copy("encrypted"))
        theirs = Side("SQLCipher", lambda rep: run_once(
            ["sqlcipher", copies["sqlcipher"]], stdin_text=cipher_head + "PRAGMA rekey = \"%s\";\n" % CIPHER_NEWKEY),
            copy("sqlcipher"))
        log("database re-key")
        m = measure_sides("db rekey", [ours, theirs], reps)
        note = None
        if "error" not in m["ZELUtil re-key"]:
            check = subprocess.run([zel, "db", copies["encrypted"], "-e", "SELECT count(*) FROM t"],
                                   env=dict(os.environ, ZEL_DB_KEY="bench key 2"), stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
            if check.returncode != 0 or str(rows).encode() not in check.stdout:
                note = "the re-keyed database does not read back under the new key"
                ERRORS.append("db rekey: " + note)
        add_command_rows(fam, "re-key, " + label_db, m, "ZELUtil re-key", ["SQLCipher"], ("db", "rekey"))
        if note:
            ROWS[-1]["note"] = note
        for c in copies.values():
            if os.path.exists(c):
                os.remove(c)
    return {"rows": rows, "lookups": lookups, "file_bytes": sizes}


# ---- pinyin on the command line ---------------------------------------------------

PINYIN_LINE_CHARS = "中华人民共和国银行行长重庆长城音乐快乐地图成都的了是在有我他这个们来到时大地为子中你说生国年着就那和要她出也得里后自以会"


def pinyin_text(mb, line_chars):
    """About mb MiB of UTF-8 Chinese text with some Latin words, in lines of
    about line_chars characters, the same every run."""
    rng = random.Random(29)
    lines, size = [], 0
    while size < mb * MiB:
        n = max(1, int(rng.expovariate(1.0 / line_chars)))
        words = []
        for _ in range(n):
            words.append(rng.choice(PINYIN_LINE_CHARS) if rng.random() < 0.9 else rng.choice(("ok", "GB", "2024")))
        line = "".join(words)
        lines.append(line)
        size += len(line.encode()) + 1
    return "\n".join(lines) + "\n"


def pinyin_workloads(zel, work, reps):
    """zel pinyin over a 30 MB file of short lines, against the same text in
    long lines: what each line costs beyond its characters."""
    short = os.path.join(work, "pinyin_short.txt")
    long_ = os.path.join(work, "pinyin_long.txt")
    text = pinyin_text(30, 12)
    with open(short, "w", encoding="utf-8") as f:
        f.write(text)
    with open(long_, "w", encoding="utf-8") as f:
        lines = text.split("\n")
        for i in range(0, len(lines), 2000):
            f.write("".join(lines[i:i + 2000]) + "\n")

    def run(path):
        def go(rep):
            with open(path, "rb") as src:
                os.sync()
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                t0 = time.perf_counter()
                p = subprocess.run([zel, "pinyin", "--sep", " "], stdin=src, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
                wall = time.perf_counter() - t0
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if p.returncode != 0:
                raise Failed("zel pinyin exited with %d" % p.returncode)
            return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return go

    m = measure_sides("pinyin", [Side("zel pinyin, short lines", run(short)),
                                 Side("same text, long lines", run(long_))], reps)
    add_command_rows("pinyin", "zel pinyin, 30 MB in lines of ~12 characters", m, "zel pinyin, short lines",
                     ["same text, long lines"], ("pinyin", "lines"))
    for path in (short, long_):
        os.remove(path)


# ---- output ---------------------------------------------------------------------

def fmt_value(v, unit):
    if v is None:
        return "—"
    if unit == "s":
        return "%.0f ms" % (v * 1e3) if v < 1 else "%.2f s" % v
    if unit == "MiB/s":
        return "%.0f MiB/s" % v
    if unit == "×":
        return "%.2f×" % v
    if unit == "MiB":
        return "%.1f MiB" % v
    return "%g %s" % (v, unit)


def fmt_side(f, unit):
    if "error" in f:
        return "failed"
    return fmt_value(f.get("value"), unit)


def table_lines(rows, markdown):
    head = ["family", "workload", "ours", "peer", "peer figure", "ours vs peer"]
    body = []
    for r in rows:
        ratio = ("%.2f×" if (r["ratio"] or 0) >= 0.1 else "%.3f×") % r["ratio"] if r["ratio"] else "—"
        if r.get("note"):
            ratio += " (!)"
        body.append([r["family"], r["workload"], fmt_side(r["ours"], r["unit"]), r["peer"]["label"],
                     fmt_side(r["peer"], r["unit"]), ratio])
    if markdown:
        lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
        lines += ["| " + " | ".join(b) + " |" for b in body]
        return lines
    widths = [max(len(x) for x in col) for col in zip(head, *body)]
    fmt = lambda cells: "  ".join(c.rjust(w) if i in (2, 4, 5) else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths)))
    return [fmt(head), "  ".join("-" * w for w in widths)] + [fmt(b) for b in body]


def print_report(rows, reps, errors, markdown):
    print()
    print("\n".join(table_lines(rows, markdown)))
    print()
    print("ours vs peer: the peer's time over ours (or our throughput over the peer's, or the peer's")
    print("size over ours); above 1 the library is faster or smaller. Medians of %d runs." % reps)
    if any(r.get("note") for r in rows):
        print("(!) " + "; ".join(sorted({r["workload"] + ": " + r["note"] for r in rows if r.get("note")})))
    for e in errors:
        print("error: " + e)


def tool_versions():
    def first_line(cmd, pattern=None, stdin_text=None):
        try:
            p = subprocess.run(cmd, input=stdin_text.encode() if stdin_text else None, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=20)
            text = p.stdout.decode(errors="replace")
            if pattern:
                m = re.search(pattern, text)
                return m.group(0) if m else None
            return text.strip().splitlines()[0] if text.strip() else None
        except (OSError, subprocess.SubprocessError):
            return None
    return {
        "zip": first_line(["zip", "-v"], r"Zip \d[\d.]*"),
        "unzip": first_line(["unzip", "-v"], r"UnZip \d[\d.]*"),
        "python": platform.python_version(),
        "sqlite3": first_line(["sqlite3", "--version"], r"^\S+"),
        "sqlcipher": first_line(["sqlcipher", ":memory:"], r"\S+", "PRAGMA cipher_version;\n"),
        "glibc": " ".join(platform.libc_ver()),
    }


def machine():
    cpu = None
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": cpu, "cores": os.cpu_count(), "system": platform.platform()}


# ---- main ---------------------------------------------------------------------------

FAMILIES = ["zip", "database", "text", "pinyin", "tool"]


def main():
    ap = argparse.ArgumentParser(description="Benchmarks of every family beside their peers.")
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"), help="Release build directory")
    ap.add_argument("--json", default=os.path.join(ROOT, "build", "bench.json"), help="where to write the figures")
    ap.add_argument("--work", help="scratch folder (default BUILD/work)")
    ap.add_argument("--reps", type=int, default=5, help="runs of each side; the figures are medians")
    ap.add_argument("--corpus-mb", type=float, default=50)
    ap.add_argument("--big-gb", type=float, default=5, help="size of the sparse file of the ZIP rows (0: none)")
    ap.add_argument("--big-reps", type=int, default=1, help="runs of each side on that file")
    ap.add_argument("--many-items", type=int, default=1000000,
                    help="stored items of the archive that ZIP test and extract run on (0: none)")
    ap.add_argument("--empty-files", type=int, default=100000, help="empty files of the ZIP extract row (0: none)")
    ap.add_argument("--many-reps", type=int, default=1, help="runs of each side on those archives")
    ap.add_argument("--tiny-files", type=int, default=70000, help="files of the tiny-file create row")
    ap.add_argument("--real-tree", action=argparse.BooleanOptionalAction, default=True,
                    help="create and extract /usr/include and /usr/share/doc (several minutes)")
    ap.add_argument("--real-reps", type=int, default=3, help="runs of each side on the real tree")
    ap.add_argument("--startup-loops", type=int, default=200, help="runs of a start-up command per measurement")
    ap.add_argument("--db-mb", type=float, default=100)
    ap.add_argument("--lookups", type=int, default=100000)
    ap.add_argument("--min-time", type=float, default=0, help="Google Benchmark minimum time per run (s)")
    ap.add_argument("--only", default=",".join(FAMILIES), help="families to run: " + ",".join(FAMILIES))
    ap.add_argument("--quick", action="store_true", help="small inputs and 2 runs, to try the script out")
    ap.add_argument("--no-scripts", action="store_true", help="skip the bench_*.sh scripts")
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    ap.add_argument("--table", metavar="JSON", help="print the table of an earlier run's figures and stop")
    a = ap.parse_args()
    if a.table:
        with open(a.table) as f:
            saved = json.load(f)
        print_report(saved["rows"], saved["repetitions"], saved["errors"], a.markdown)
        return 0
    if a.quick:
        a.reps, a.corpus_mb, a.db_mb, a.lookups, a.min_time = 2, 4, 4, 5000, 0.05
        a.big_gb = min(a.big_gb, 0.25)
        a.many_items, a.empty_files = min(a.many_items, 20000), min(a.empty_files, 5000)
        a.tiny_files, a.real_tree, a.startup_loops = 2000, False, 20
        a.no_scripts = True
    families = set(a.only.split(","))
    unknown = families - set(FAMILIES)
    if unknown:
        ap.error("unknown families: " + ", ".join(sorted(unknown)))
    a.build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(a.build, "work"))
    os.makedirs(work, exist_ok=True)
    zel = os.path.join(a.build, "cli", "zel")
    if not os.access(zel, os.X_OK):
        sys.exit("run_all.py: no zel tool at %s (build the Release tree first)" % zel)

    started = time.time()
    gb = {}
    gbench_all(a.build, a.reps, a.min_time, gb, families, a.quick)
    covered = gbench_rows(gb, families)

    corpus_info, db_info = None, None
    if "zip" in families:
        corpus_info = zip_workloads(zel, work, a.corpus_mb, a.reps, covered)
        if a.big_gb > 0:
            zip_big_workloads(zel, work, a.big_gb, a.big_reps)
        zip_many_workloads(zel, work, a.many_items, a.empty_files, a.many_reps)
        many_files_workloads(zel, work, a.reps, a.tiny_files, a.real_tree, a.real_reps)
    if "database" in families:
        db_info = db_workloads(zel, work, a.db_mb, a.reps, covered, a.lookups)
        for n in ("encrypted.db", "plain.db", "sqlcipher.db"):
            if os.path.exists(os.path.join(work, n)):
                os.remove(os.path.join(work, n))

    if "pinyin" in families:
        pinyin_workloads(zel, work, a.reps)
    if "tool" in families:
        startup_workloads(zel, work, a.reps, a.startup_loops)

    scripts = {}
    for name in ([] if a.no_scripts else sorted(os.listdir(HERE))):
        if name.startswith("bench_") and name.endswith(".sh") and family_of(name) in families | {None}:
            log("%s" % name)
            # The scripts run from the top of the tree and take the tool's path from there.
            p = subprocess.run(["bash", os.path.join(HERE, name), os.path.relpath(zel, ROOT)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            scripts[name] = {"exit": p.returncode, "output": p.stdout.decode(errors="replace")}
            if p.returncode != 0:
                ERRORS.append("%s exited with %d" % (name, p.returncode))

    order = {f: i for i, f in enumerate(["ZIP", "database", "text", "pinyin", "tool"])}
    ROWS.sort(key=lambda r: (order.get(r["family"], 99), r["source"] != "command"))
    print_report(ROWS, a.reps, ERRORS, a.markdown)

    report = {
        "generated": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(started)),
        "seconds": round(time.time() - started, 1),
        "command": " ".join(["scripts/bench"] + sys.argv[1:]),
        "repetitions": a.reps,
        "machine": machine(),
        "peers": tool_versions(),
        "ratio": "peer time / our time, our throughput / peer throughput, peer size / our size",
        "corpus": corpus_info,
        "database": db_info,
        "rows": [{k: v for k, v in r.items() if k != "key"} for r in ROWS],
        "benchmarks": {prog: ({"error": e["error"]} if "error" in e else {
            name: {"median_seconds": median(v["seconds"]), "seconds": v["seconds"],
                   "median_bytes_per_second": median(v["bytes_per_second"])}
            for name, v in e.items()}) for prog, e in gb.items()},
        "scripts": scripts,
        "errors": ERRORS,
    }
    os.makedirs(os.path.dirname(os.path.abspath(a.json)), exist_ok=True)
    with open(a.json, "w") as f:
        json.dump(report, f, indent=1, ensure_ascii=False)
    log("figures written to %s" % a.json)
    return 1 if ERRORS else 0


if __name__ == "__main__":
    sys.exit(main())
