#!/usr/bin/env bash
# Archive creation speed and size: "zel zip create -r" against Info-ZIP's
# "zip -8 -r" on the same generated corpus of about 50 MB (5080 files, half of
# them small; text, source-like lines, random bytes, and some .gz files that
# both tools store). Reports each tool's throughput and the size ratio.
#
#   bench/bench_zip_create.sh [ZEL_BINARY]
# The zel binary defaults to build/release/cli/zel (scripts/demo builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
zel=${1:-build/release/cli/zel}
[ -x "$zel" ] || { echo "no zel binary at $zel (build it, or pass its path)" >&2; exit 1; }
command -v zip >/dev/null || { echo "Info-ZIP zip is missing (scripts/deps bench)" >&2; exit 1; }

work=$(mktemp -d /tmp/zel_bench_zip.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work/corpus" <<'PY'
import gzip, os, random, sys
root = sys.argv[1]
rng = random.Random(20240501)
words = ("zip archive deflate stored header central directory record item name "
         "buffer stream writer reader password encryption offset size crc "
         "the a of and to in is for on with").split()
def text(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line); size += len(line)
    return "".join(out).encode()[:n]
def source(n):
    out, size, i = [], 0, 0
    while size < n:
        line = "    value_%d = compute(%d, \"%s\");  // %s\n" % (i, rng.randint(0, 9999), rng.choice(words), rng.choice(words))
        out.append(line); size += len(line); i += 1
    return "".join(out).encode()[:n]
total = 0
for i in range(5080):
    folder = os.path.join(root, "d%02d" % (i % 40), "s%d" % (i % 7))
    os.makedirs(folder, exist_ok=True)
    kind = i % 10
    size = rng.randint(200, 4000) if i % 2 == 0 else rng.randint(7000, 31000)
    if kind < 5:
        name, data = "f%d.txt" % i, text(size)
    elif kind < 8:
        name, data = "f%d.cpp" % i, source(size)
    elif kind == 8:
        name, data = "f%d.bin" % i, rng.randbytes(size)
    else:
        name, data = "f%d.gz" % i, gzip.compress(text(size * 3), 9, mtime=0)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    total += len(data)
print("corpus: 5080 files, %.1f MB" % (total / 1e6))
PY

bytes=$(du -sb "$work/corpus" --apparent-size | cut -f1)
now() { date +%s.%N; }
measure() {  # label, command...
  local label=$1; shift
  sync
  local t0 t1
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$t0 $t1"
}

cd "$work/corpus"
read -r z0 z1 < <(measure zip zip -8 -r -q "$work/info.zip" .)
read -r e0 e1 < <(measure zel "$OLDPWD/$zel" zip create "$work/zel.zip" -r .)
cd "$OLDPWD"

zip_size=$(wc -c < "$work/info.zip")
zel_size=$(wc -c < "$work/zel.zip")
unzip -tq "$work/zel.zip" >/dev/null
python3 - "$bytes" "$z0" "$z1" "$e0" "$e1" "$zip_size" "$zel_size" <<'PY'
import sys
b, z0, z1, e0, e1, zs, es = (float(x) for x in sys.argv[1:])
zt, et = z1 - z0, e1 - e0
print("%-22s %8s %10s %12s" % ("tool", "seconds", "MB/s", "archive MB"))
print("%-22s %8.2f %10.1f %12.2f" % ("zip -8 -r", zt, b / zt / 1e6, zs / 1e6))
print("%-22s %8.2f %10.1f %12.2f" % ("zel zip create -r", et, b / et / 1e6, es / 1e6))
print("speed zel/zip: %.2fx   size zel/zip: %.3f" % (zt / et, es / zs))
PY
