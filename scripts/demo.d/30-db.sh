#!/usr/bin/env bash
# Database: create an encrypted database, fill it, re-key it, read it back.
set -euo pipefail
db="$ZEL_DEMO_DIR/cities.db"
rm -f "$db"

echo "--- create it under a key and fill it"
export ZEL_DB_KEY='first key'
"$ZEL" db "$db" < "$ZEL_SAMPLES/db/cities.sql"
"$ZEL" db "$db" -e "CREATE TABLE filler(n INTEGER, s TEXT);
  WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000)
  INSERT INTO filler SELECT n, hex(randomblob(48)) FROM c;"
echo "$(wc -c < "$db") bytes; the file begins: $(head -c 16 "$db" | od -An -tx1 | tr -s ' ')"
if command -v sqlite3 >/dev/null; then
  echo "the sqlite3 shell without a key: $(sqlite3 "$db" 'SELECT count(*) FROM city' 2>&1 || true)"
fi

echo "--- re-key it"
ZEL_DB_NEWKEY='second key' "$ZEL" db rekey "$db"
if "$ZEL" db "$db" -e "SELECT count(*) FROM city" 2>/dev/null; then
  echo "unexpected: the old key still opens it" >&2
  exit 1
fi
echo "the old key no longer opens it"

echo "--- read it back under the new key"
export ZEL_DB_KEY='second key'
"$ZEL" db "$db" -e "SELECT name, pinyin, province, people FROM city ORDER BY people DESC" \
                -e "SELECT count(*) AS filler_rows FROM filler"
