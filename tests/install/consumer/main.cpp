// A program outside the project that finds the installed library: it uses the
// database wrapper as its header describes (an engine string freed with
// sqlite3_free included) and the pinyin family through the umbrella header.
#include <zelUtil/zelUtil.h>

#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  zel::dbaccess::SQLiteUtilDB db;
  if (db.openDB(argv[1]) != SQLITE_OK) return 1;
  char* error = nullptr;
  if (db.execute("CREATE TABLE t(name TEXT); INSERT INTO t VALUES('consumer');", &error) != SQLITE_OK) return 1;
  // A failing statement hands out the engine's message, released by the caller.
  if (db.execute("SELECT * FROM missing_table", &error) == SQLITE_OK || error == nullptr) return 1;
  const std::string message = error;
  sqlite3_free(error);
  std::string name;
  {
    zel::dbaccess::SQLiteUtilExec row = db.execQuery("SELECT name FROM t");
    if (!row.nextRow()) return 1;
    name = row.getStringValue(0);
  }
  db.closeDB();
  std::cout << name << ' ' << (message.find("missing_table") != std::string::npos ? "error-freed" : "?") << ' '
            << zel::py::PYSupport::GetFullPy("\xD6\xD0\xB9\xFA", "-") << ' ' << zel::LibraryVersion() << '\n';
  return 0;
}
