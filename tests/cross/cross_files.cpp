// Files written on one platform and read on the other: an AES-256 archive and
// an encrypted database, written with fixed contents by "write DIR" and read
// back by "check DIR", which compares every byte and every row with what was
// written. The windows test stage runs "write" under wine and "check" on the
// Linux build, and the reverse.
//   cross_files write DIR    (password in ZEL_CROSS_PASSWORD, or a built-in test one)
//   cross_files check DIR
#include <zelUtil/zelUtil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using U16 = std::basic_string<unsigned short>;

U16 u16(const std::string& ascii) { return U16(ascii.begin(), ascii.end()); }

std::string password() {
  const char* p = std::getenv("ZEL_CROSS_PASSWORD");
  return p != nullptr ? p : "cross-platform test";
}

// The items: a line of text, and 200 KiB of bytes from a fixed generator
// (compressible in parts, not in others).
struct Item {
  std::string name;
  std::string data;
};

std::vector<Item> items() {
  std::string bytes(200 * 1024, '\0');
  unsigned x = 2463534242u;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>((i / 4096) % 2 == 0 ? (x & 0xFF) : ('a' + i % 7));
  }
  return {{"hello.txt", "written on one system, read on the other\n"}, {"data/bytes.bin", bytes}};
}

int fail(const std::string& what) {
  std::fprintf(stderr, "cross_files: %s\n", what.c_str());
  return 1;
}

int writeFiles(const std::string& dir) {
  const U16 zipPath = u16(dir + "/cross.zip");
  HZIP z = CreateZip(zipPath.c_str(), password().c_str());
  if (z == nullptr) return fail("cannot create cross.zip");
  if (ZipSetEncryption(z, ZIP_ENCRYPTION_AES256) != ZIPRES_SUCCESS) return fail("no AES-256");
  for (Item& item : items()) {
    const U16 name = u16(item.name);
    if (ZipAdd(z, name.c_str(), &item.data[0], static_cast<unsigned int>(item.data.size())) != ZIPRES_SUCCESS) {
      return fail("cannot add " + item.name);
    }
  }
  if (CloseZipZ(z) != ZIPRES_SUCCESS) return fail("cannot finish cross.zip");

  zel::dbaccess::SQLiteUtilDB db;
  std::remove((dir + "/cross.db").c_str());
  if (db.openDB(dir + "/cross.db") != 0 || db.setKey(password()) != 0) return fail("cannot open cross.db");
  char* error = nullptr;
  std::string sql = "CREATE TABLE t(n INTEGER, s TEXT);";
  for (int i = 0; i < 500; ++i) sql += "INSERT INTO t VALUES(" + std::to_string(i) + ", 'row " + std::to_string(i) + "');";
  if (db.execute(sql, &error) != 0) return fail("cannot fill cross.db");
  db.closeDB();
  return 0;
}

int checkFiles(const std::string& dir) {
  const U16 zipPath = u16(dir + "/cross.zip");
  HZIP z = OpenZip(zipPath.c_str(), password().c_str());
  if (z == nullptr) return fail("cannot open cross.zip");
  int found = 0;
  for (const Item& item : items()) {
    int index = -1;
    ZIPENTRY entry;
    const U16 name = u16(item.name);
    if (FindZipItem(z, name.c_str(), false, &index, &entry) != ZIPRES_SUCCESS || index < 0) {
      return fail("no item " + item.name);
    }
    std::string out(item.data.size(), '\0');
    if (UnzipItem(z, index, &out[0], static_cast<unsigned int>(out.size())) != ZIPRES_SUCCESS) {
      return fail("cannot extract " + item.name);
    }
    if (out != item.data) return fail(item.name + " differs");
    ++found;
  }
  CloseZipU(z);

  zel::dbaccess::SQLiteUtilDB db;
  if (db.openDB(dir + "/cross.db") != 0 || db.setKey(password()) != 0) return fail("cannot open cross.db");
  int rows = 0;
  {
    zel::dbaccess::SQLiteUtilExec q = db.execQuery("SELECT n, s FROM t ORDER BY n");
    while (q.nextRow()) {
      if (q.getIntValue(0) != rows || q.getStringValue(1) != "row " + std::to_string(rows)) {
        return fail("row " + std::to_string(rows) + " differs");
      }
      ++rows;
    }
  }
  db.closeDB();
  if (rows != 500) return fail("cross.db holds " + std::to_string(rows) + " rows, not 500");
  std::printf("cross.zip: %d items and cross.db: %d rows read back byte for byte\n", found, rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: cross_files write|check DIR");
  const std::string mode = argv[1];
  if (mode == "write") return writeFiles(argv[2]);
  if (mode == "check") return checkFiles(argv[2]);
  return fail("usage: cross_files write|check DIR");
}
