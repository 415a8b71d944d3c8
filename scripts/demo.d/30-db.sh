#!/usr/bin/env bash
# Database: create an encrypted database, fill it, re-key it, read it back.
set -euo pipefail
db=cities.db
rm -f "$db"
cp "$ZEL_SAMPLES/db/cities.sql" .

echo "--- create it under a key and fill it"
show_sh "export ZEL_DB_KEY='first key'"
show_sh "zel db $db < cities.sql"
show zel db "$db" -e "CREATE TABLE filler(n INTEGER, s TEXT);
  WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000)
  INSERT INTO filler SELECT n, hex(randomblob(48)) FROM c;"
echo "$(wc -c < "$db") bytes; the file begins: $(head -c 16 "$db" | od -An -tx1 | tr -s ' ')"
if command -v sqlite3 >/dev/null; then
  show sqlite3 "$db" 'SELECT count(*) FROM city' || echo "(exit $?: the sqlite3 shell cannot read it without the key)"
fi

echo "--- re-key it"
show_sh "ZEL_DB_NEWKEY='second key' zel db rekey $db"
if show zel db "$db" -e "SELECT count(*) FROM city"; then
  echo "unexpected: the old key still opens it" >&2
  exit 1
fi
echo "(the old key no longer opens it)"

echo "--- read it back under the new key"
show_sh "export ZEL_DB_KEY='second key'"
show zel db --table "$db" -e "SELECT name, pinyin, province, people FROM city ORDER BY people DESC" \
                          -e "SELECT count(*) AS filler_rows FROM filler"

echo "--- the same rows as CSV, and a query that fails after its first row"
show zel db --csv --header "$db" "SELECT name, province FROM city ORDER BY people DESC LIMIT 3"
show zel db "$db" "SELECT 1 AS a UNION ALL SELECT abs(-9223372036854775807-1)" || echo "(exit $?)"
