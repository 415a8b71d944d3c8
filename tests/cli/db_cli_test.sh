#!/usr/bin/env bash
# "zel db", "zel conv", "zel ini" and "zel time" end to end: a table of exit
# statuses and messages for failures and usage errors, then output checked
# against the sqlite3 shell and iconv where they are installed.
#   db_cli_test.sh ZEL_BINARY
set -u
zel=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
have() { command -v "$1" >/dev/null; }

# ---- fixtures -------------------------------------------------------------------
echo "this is a text file, not a database" > text.txt
ZEL_DB_KEY=k1 "$zel" db enc.db "CREATE TABLE t(x);
  WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5000)
  INSERT INTO t SELECT hex(randomblob(40)) FROM c" || fail "fixture: encrypted database"
cp enc.db short.db && truncate -s -1 short.db
"$zel" db plain.db "CREATE TABLE p(a, b)" || fail "fixture: plain database"
printf 'a,b\n1,2\n3\n' > ragged.csv

# ---- exit statuses and messages ---------------------------------------------------
# Each row: NAME, expected status, a text standard error must hold ("" for
# any), then the command line, run by bash with ZEL_DB_KEY unset and no
# terminal.
while IFS='|' read -r name status message command; do
  [ -z "$name" ] && continue
  err=$(env -u ZEL_DB_KEY -u ZEL_DB_NEWKEY zel="$zel" bash -c "$command" </dev/null 2>&1 >/dev/null)
  got=$?
  if [ "$got" != "$status" ]; then
    fail "$name: exit $got, expected $status (stderr: $err)"
  elif [ -n "$message" ] && [[ "$err" != *"$message"* ]]; then
    fail "$name: stderr lacks '$message': $err"
  else
    pass
  fi
done <<'CASES'
query failing midway|1|integer overflow|"$zel" db plain.db "SELECT 1 AS a UNION ALL SELECT abs(-9223372036854775807-1)"
syntax error|1|near "SELEKT"|"$zel" db plain.db "SELEKT 1"
second statement of a script fails|1|line 3: no such table: nosuch|printf 'SELECT 1;\n\nSELECT * FROM nosuch;\n' | "$zel" db plain.db
not a database|1|file is encrypted or is not a database|"$zel" db text.txt "SELECT 1"
no key|1|set $ZEL_DB_KEY|"$zel" db enc.db "SELECT count(*) FROM t"
wrong key|1|or the key is wrong|ZEL_DB_KEY=k2 "$zel" db enc.db "SELECT count(*) FROM t"
encrypted database one byte short|1|malformed|ZEL_DB_KEY=k1 "$zel" db short.db "SELECT x FROM t"
no terminal to ask for the key|1|no terminal|"$zel" db -k enc.db "SELECT 1"
folder that does not exist|1|cannot open|"$zel" db nosuchdir/x.db "SELECT 1"
re-key under a wrong key|1|current key is wrong|ZEL_DB_KEY=k2 ZEL_DB_NEWKEY=k3 "$zel" db rekey enc.db
import of a ragged file|1|line 3: 1 fields, but r has 2 columns|"$zel" db plain.db --import ragged.csv r
import of a missing file|1|cannot open nosuch.csv|"$zel" db plain.db --import nosuch.csv r
schema of a missing table|1|no such table: nosuch|"$zel" db plain.db --schema=nosuch
unknown dot command|1|line 2: unknown command or wrong arguments: .bogus|printf 'SELECT 1;\n.bogus\n' | "$zel" db plain.db
dump of an encrypted database|1|in the clear|ZEL_DB_KEY=k1 "$zel" db enc.db .dump
read of a missing file|1|cannot open nosuch.sql|"$zel" db plain.db ".read nosuch.sql"
unknown mode|1|unknown mode bogus|"$zel" db plain.db ".mode bogus"
GB2312 holds no euro sign|1|U+20AC at byte offset 6 has no GB2312 form|printf '中文€' | "$zel" conv -t gb2312
usage: no file|2|missing database FILE|"$zel" db
usage: unknown option|2|unknown option '--bogus'|"$zel" db plain.db --bogus
usage: -e without SQL|2|-e needs|"$zel" db plain.db -e
usage: --import without a table|2|--import needs|"$zel" db plain.db --import ragged.csv
usage: rekey without a file|2||"$zel" db rekey
conv: lossy conversion|1|offset 3|printf 'caf\xe9' | "$zel" conv -f UTF-8 -t GBK
conv: character GBK lacks|1|offset 2|printf 'ab\xe2\x98\x83' | "$zel" conv -f UTF-8 -t GBK
conv: unknown encoding|2|unknown encoding|"$zel" conv -f klingon -t UTF-8 </dev/null
conv: missing input file|1|nosuch.txt|"$zel" conv -f UTF-8 -t GBK nosuch.txt
ini: missing file|1|missing.ini|"$zel" ini get missing.ini General Name
ini: getint on a missing file|1|missing.ini|"$zel" ini getint missing.ini General Port
time: unparsable date|1|not an RFC 1123 date|"$zel" time local garbage
time: a day and a time that do not exist|1|not an RFC 1123 date|"$zel" time local 'Sat, 31 Feb 2026 25:61:00 GMT'
time: a zone other than UTC's|1|not an RFC 1123 date|"$zel" time local 'Wed, 15 Jul 2026 10:00:00 +0800'
CASES
if [ "$("$zel" db plain.db --tables)" != "p" ]; then fail "a failed import left a table behind"; else pass; fi
# What a failing query printed before it failed stays printed.
same() {  # same NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then pass; else printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; failures=$((failures + 1)); fi
}
same "rows before the failure" "1" "$("$zel" db plain.db "SELECT 1 AS a UNION ALL SELECT abs(-9223372036854775807-1)" 2>/dev/null)"

# ---- output beside the sqlite3 shell ---------------------------------------------------
"$zel" db out.db "CREATE TABLE o(i INTEGER, r REAL, s TEXT, n);
  INSERT INTO o VALUES (1, 2.5, 'plain', NULL), (-7, 1e300, 'with | bar', 'x'),
                       (3, 0.1, '中文, \"quoted\"', ''), (4, -0.0, 'two
lines', 5);" || fail "output fixture"
q="SELECT * FROM o"
if have sqlite3; then
  same "list output as the shell's" "$(sqlite3 out.db "$q")" "$("$zel" db out.db "$q")"
  same "csv output as the shell's" "$(sqlite3 -csv -header out.db "$q")" "$("$zel" db --csv --header out.db "$q")"
fi
same "blob and NULL" "X'00FF41'|NULL" "$("$zel" db --null NULL out.db "SELECT x'00ff41', NULL")"
same "json" '[{"i":1,"s":"a\"b\n","b":"X'"'"'00'"'"'","n":null,"r":2.5}]' \
  "$("$zel" db --json out.db "SELECT 1 AS i, 'a\"b' || char(10) AS s, x'00' AS b, NULL AS n, 2.5 AS r")"
python3 -c 'import json,sys; assert len(json.load(sys.stdin)) == 4' < <("$zel" db --json out.db "$q") && pass ||
  fail "json output does not parse"
same "tsv escapes" 'a\tb	c\\d\ne' "$("$zel" db --tsv out.db "SELECT 'a' || char(9) || 'b', 'c\d' || char(10) || 'e'")"
same "aligned table" "$(printf 'i  | s\n---+-----------\n 1 | plain\n-7 | with | bar')" \
  "$("$zel" db --table out.db "SELECT i, s FROM o WHERE i < 3")"
same "text outside GBK" "☃|😀" "$("$zel" db out.db "CREATE TABLE \"☃\"(\"😀\"); INSERT INTO \"☃\" VALUES('😀');
  SELECT name, (SELECT \"😀\" FROM \"☃\") FROM sqlite_master WHERE name = '☃'")"

# The trigger whose body holds CASE ... END; ... END; is one statement.
"$zel" db trig.db "CREATE TABLE t(x); CREATE TABLE log(m);
CREATE TRIGGER tr AFTER INSERT ON t BEGIN
  UPDATE t SET x = CASE WHEN new.x > 0 THEN 'pos' ELSE 'neg' END WHERE rowid = new.rowid;
  INSERT INTO log VALUES ('x=' || new.x || '; done');
END;
INSERT INTO t VALUES (5);" || fail "trigger statement"
if have sqlite3; then
  same "trigger fired, read by the shell" "pos|x=5; done" "$(sqlite3 trig.db "SELECT x, m FROM t, log")"
fi

# Statements from standard input run as they complete; a last one may lack its ';'.
same "stdin script" "$(printf '1\n2\n3')" "$(printf 'SELECT 1; SELECT\n2;\n-- comment ;\nSELECT 3' | "$zel" db plain.db)"

# Dot commands of the shell: .read, .mode, .headers, .quit, and its single-dash options.
printf 'CREATE TABLE r(a, b);\nINSERT INTO r VALUES (1, 2);\n.mode csv\n.headers on\nSELECT * FROM r;\n' > script.sql
same ".read, .mode, .headers" "$(printf 'a,b\n1,2')" "$("$zel" db read.db .read\ script.sql)"
same ".quit ends the session" "1" "$(printf 'SELECT 1;\n.quit\nSELECT 2;\n' | "$zel" db plain.db)"
same "-csv -header" "$(printf 'a,b\n1,2')" "$("$zel" db read.db -csv -header "SELECT * FROM r")"
same "-json" '[{"a":1,"b":2}]' "$("$zel" db read.db -json "SELECT * FROM r" | tr -d ' \n')"
# .dump reads back in the sqlite3 shell to the same database.
"$zel" db dump.db "CREATE TABLE \"odd name\"(id INTEGER PRIMARY KEY AUTOINCREMENT, t TEXT, r REAL, b BLOB, n);
  INSERT INTO \"odd name\"(t, r, b, n) VALUES ('it''s
two lines', 0.1, x'00ff', NULL), ('中文', -1e300, x'', 9223372036854775807);
  CREATE INDEX i ON \"odd name\"(t); CREATE VIEW v AS SELECT t FROM \"odd name\";
  CREATE TRIGGER g AFTER DELETE ON \"odd name\" BEGIN SELECT 1; END;" || fail "dump fixture"
"$zel" db dump.db .dump > dump.sql || fail ".dump"
if have sqlite3; then
  sqlite3 back.db < dump.sql || fail "the shell reads the dump"
  same ".dump reads back" "$(sqlite3 dump.db .dump)" "$(sqlite3 back.db .dump)"
  ZEL_DB_KEY=k1 "$zel" db enc.db ".dump --plaintext" | sqlite3 plainback.db && pass || fail ".dump --plaintext"
  same ".dump --plaintext rows" "5000" "$(sqlite3 plainback.db 'SELECT count(*) FROM t')"
fi

same "dot commands as the shell's" "$(printf 'p\nCREATE TABLE p(a, b);')" "$(printf '.tables\n  .schema p\n' | "$zel" db plain.db)"

# CSV import against the shell's own import of the same file.
printf 'name,note\r\n"Zhang, San","said ""hi""\nthen left"\r\n李四,\r\n' > people.csv
"$zel" db imp.db --import people.csv people || fail "csv import"
same "imported rows" "2" "$("$zel" db imp.db "SELECT count(*) FROM people")"
if have sqlite3; then
  sqlite3 shell.db ".import --csv people.csv people" 2>/dev/null
  same "import as the shell's" "$(sqlite3 shell.db "SELECT * FROM people")" "$(sqlite3 imp.db "SELECT * FROM people")"
fi
# A quote inside a quoted field that neither doubles nor closes it: kept, with the shell's warning.
printf 'a,b\n"ab"cd",x\n' > stray.csv
warn=$("$zel" db stray.db --import stray.csv s 2>&1 >/dev/null)
case "$warn" in *'stray.csv:2: unescaped " character'*) pass ;; *) fail "stray quote warning: $warn" ;; esac
if have sqlite3; then
  sqlite3 shellstray.db ".import --csv stray.csv s" 2>/dev/null
  same "stray quote as the shell's" "$(sqlite3 shellstray.db "SELECT * FROM s")" "$(sqlite3 stray.db "SELECT * FROM s")"
fi
"$zel" db imp.db --import people.csv people >/dev/null || fail "import into an existing table"
same "existing table: every row is data" "5" "$("$zel" db imp.db "SELECT count(*) FROM people")"
same "schema" 'CREATE TABLE "people"("name" TEXT, "note" TEXT);' "$("$zel" db imp.db --schema=PEOPLE)"

# ---- conv beside iconv ----------------------------------------------------------------
printf '中文 ok € 々\n' > u.txt
if have iconv; then
  "$zel" conv -f UTF-8 -t GBK u.txt > z.gbk; st=$?
  iconv -f UTF-8 -t GBK u.txt > i.gbk
  [ "$st" -eq 0 ] && cmp -s z.gbk i.gbk && pass || fail "conv -f UTF-8 -t GBK differs from iconv"
  "$zel" conv -f cp936 -t utf-16 -o z.u16 z.gbk && iconv -f GBK -t UTF-16 z.gbk | cmp -s - z.u16 && pass ||
    fail "conv to UTF-16 (with a mark) differs from iconv"
  "$zel" conv -f UTF-16 -t UTF8 z.u16 | cmp -s - u.txt && pass || fail "conv back from UTF-16"
  "$zel" conv -f utf-16be -t gbk < <(iconv -f UTF-8 -t UTF-16BE u.txt) | cmp -s - i.gbk && pass ||
    fail "conv from UTF-16BE"
  # UTF-8 by default; GB18030, Big5 and GB 2312 proper as iconv writes and reads them.
  printf '中文 ok € 々 𠀀 丂 ―\n' > wide.txt
  for enc in GB18030 BIG5 GB2312; do
    "$zel" conv -c -t $enc wide.txt > z.out; iconv -c -t $enc wide.txt > i.out 2>/dev/null
    cmp -s z.out i.out && pass || fail "conv -c -t $enc differs from iconv"
    "$zel" conv -f $enc < i.out | cmp -s - <(iconv -f $enc i.out) && pass || fail "conv -f $enc differs from iconv"
  done
  same "GB2312 A1AA is U+2015" "―" "$(printf '\xa1\xaa' | "$zel" conv -f gb2312)"
  same "conv -l" "GB18030" "$("$zel" conv -l | grep -o '^GB18030$')"
fi
echo kept > keep.txt
printf 'caf\xe9' | "$zel" conv -f UTF-8 -t GBK -o keep.txt 2>/dev/null
same "a failed conv -o leaves its target and no temporary file" "kept keep.txt" "$(cat keep.txt) $(ls -A | grep keep)"
same "conv -c drops" "caf" "$(printf 'caf\xe9' | "$zel" conv -c -f UTF-8 -t GBK)"
same "conv --replace substitutes" "caf?" "$(printf 'caf\xe9' | "$zel" conv --replace -f UTF-8 -t GBK)"
same "conv old options" "中文" "$(printf '中文' | "$zel" conv --from utf8 --to gbk | "$zel" conv --from gbk --to utf8)"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
