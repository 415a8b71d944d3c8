#!/usr/bin/env bash
# Named outputs of the zel commands, over every kind of node that can stand at
# the output's name: a regular file is replaced whole (its mode kept), a link
# is followed and its target replaced, a device or a FIFO is written through
# (the node stays what it was and gets the bytes), a folder is refused. Each
# case checks the node's type and the bytes afterwards, and that no temporary
# file is left beside it.
# Usage: output_targets_test.sh ZEL_BINARY
set -u
zel=$1
# shellcheck source=platform.sh
. "$(dirname "$0")/platform.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
passes=0
pass() { passes=$((passes + 1)); }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass; else fail "$1 (got '$3', expected '$2')"; fi
}

printf '中文 text\n' > in.txt
printf '\xd6\xd0\xce\xc4 text\n' > expected.gbk

# One runner and one check of the bytes written per command. The check reads
# a regular file holding what the command wrote (the target, or what a FIFO's
# reader received).
run_conv() { "$zel" conv -f UTF-8 -t GBK -o "$1" in.txt; }
bytes_conv() { cmp -s expected.gbk "$1" && echo ok || echo "differ"; }
run_zip() { "$zel" zip create --new "$1" in.txt; }  # --new: the old content is no archive
bytes_zip() { [ "$(unzip -p "$1" in.txt 2>/dev/null)" = "$(cat in.txt)" ] && echo ok || echo "not the archive"; }
run_ini() { "$zel" ini set "$1" 网络 端口 8080; }
bytes_ini() { [ "$("$zel" ini get "$1" 网络 端口)" = 8080 ] && echo ok || echo "no value"; }

kind() {  # the node's type, without following a link
  if [ -L "$1" ]; then echo link; elif [ -p "$1" ]; then echo fifo; elif [ -c "$1" ]; then echo chardev
  elif [ -d "$1" ]; then echo folder; elif [ -f "$1" ]; then echo file; else echo missing; fi
}
leftovers() { find "$1" -maxdepth 1 -name '.*.zel-*' | wc -l; }

if [ "$(id -u)" = 0 ]; then root=1; else root=0; fi

for cmd in conv zip ini; do
  for node in regular missing link dangling chardev fifo folder; do
    name="$cmd/$node"
    case $node in
      link | dangling) linux_only "$name: a link at the output's name" 6 || continue ;;
      chardev) linux_only "$name: a device at the output's name" 3 || continue ;;
      fifo) linux_only "$name: a FIFO at the output's name" 4 || continue ;;
    esac
    d=$work/$cmd-$node
    mkdir -p "$d"
    t=$d/out
    case $node in
      regular) printf 'old content\n' > "$t"; chmod 640 "$t" ;;
      missing) ;;
      link) printf 'old content\n' > "$d/target"; ln -s target "$t" ;;
      dangling) ln -s target "$t" ;;
      chardev)
        if [ $root = 1 ]; then mknod -m 666 "$t" c 1 3; else t=/dev/null; fi ;;
      fifo) mkfifo "$t"; (cat "$t" > "$d/received") & reader=$! ;;
      folder) mkdir "$t" ;;
    esac
    "run_$cmd" "$t" >/dev/null 2>"$d/err"
    status=$?
    case $node in
      regular)
        check "$name status" 0 $status
        check "$name kind" file "$(kind "$t")"
        linux_only "$name mode kept" && check "$name mode kept" 640 "$(stat -c %a "$t")"
        check "$name bytes" ok "$("bytes_$cmd" "$t")" ;;
      missing)
        check "$name status" 0 $status
        check "$name kind" file "$(kind "$t")"
        check "$name bytes" ok "$("bytes_$cmd" "$t")" ;;
      link|dangling)
        check "$name status" 0 $status
        check "$name link kept" link "$(kind "$t")"
        check "$name link still names its target" target "$(readlink "$t")"
        check "$name target kind" file "$(kind "$d/target")"
        check "$name bytes in the target" ok "$("bytes_$cmd" "$d/target")" ;;
      chardev)
        check "$name status" 0 $status
        check "$name kind" chardev "$(kind "$t")" ;;
      fifo)
        check "$name status" 0 $status
        wait "$reader"
        check "$name kind" fifo "$(kind "$t")"
        check "$name bytes through the fifo" ok "$("bytes_$cmd" "$d/received")" ;;
      folder)
        check "$name refused" 1 $status
        check "$name kind" folder "$(kind "$t")"
        check "$name folder untouched" 0 "$(find "$t" -mindepth 1 | wc -l)"
        grep -q . "$d/err" || fail "$name: no message" ;;
    esac
    check "$name no temporary left" 0 "$(leftovers "$d")"
  done
done

# Extraction over existing nodes (-o) is the exception: an archive is outside
# input, so whatever stands at an item's name inside the destination (a link
# to a file outside it, a FIFO, a device) is replaced by the extracted file,
# never written through.
mkdir -p ex/src && printf 'from the archive\n' > ex/src/item && (cd ex/src && "$zel" zip create ../a.zip item >/dev/null)
for node in link fifo chardev; do
  linux_only "extract -o over a $node" 3 || continue
  d=ex/$node
  mkdir -p "$d"
  case $node in
    link) printf 'outside\n' > ex/outside; ln -s ../outside "$d/item" ;;
    fifo) mkfifo "$d/item" ;;
    chardev) if [ $root = 1 ]; then mknod -m 666 "$d/item" c 1 3; else continue; fi ;;
  esac
  timeout 20 "$zel" zip extract -o -q -d "$d" ex/a.zip >/dev/null 2>&1
  check "extract -o over a $node: status" 0 $?
  check "extract -o over a $node: replaced by a file" file "$(kind "$d/item")"
  check "extract -o over a $node: bytes" "from the archive" "$(cat "$d/item")"
done
linux_only "extract -o over a link: the file outside" &&
  check "extract -o over a link: the file outside untouched" outside "$(cat ex/outside)"

# A link chain that loops is an error, and nothing is written.
if linux_only "a link chain that loops" 3; then
  mkdir loop && ln -s b loop/a && ln -s a loop/b
  "$zel" conv -f UTF-8 -t GBK -o loop/a in.txt 2>/dev/null; check "link loop refused" 1 $?
  check "link loop: links untouched" "link link" "$(kind loop/a) $(kind loop/b)"
  check "link loop: no temporary" 0 "$(leftovers loop)"
fi

# A name too long for a temporary beside it with a fixed suffix still works.
long=$(printf 'n%.0s' $(seq 1 250))
"$zel" conv -f UTF-8 -t GBK -o "$long" in.txt; check "longest name status" 0 $?
check "longest name bytes" ok "$(bytes_conv "$long")"

echo "$passes passed, $failures failed$(skipped_count)"
[ "$failures" -eq 0 ]
