// Forged archives against extraction to files: each must give its error and
// leave nothing new behind, inside the base directory or outside it. Archives
// are assembled record by record, so that each one differs from a sound
// archive in exactly the way its row names.
#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <set>

#include <zelUtil/zip/ZipWriter.h>

#include "reader_support.h"
#include "zip/ZipCrypt.h"
#include "zip/ZipFormat.h"

using namespace readertest;
namespace zz = zel::zip;

namespace {

// One item as it is to appear in the forged archive.
struct Item {
  std::string name;                 // central name
  std::string localName;            // local name; empty: the central name
  std::string stored;               // the bytes stored as the item's data
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;           // uncompressed size in both headers
  std::int64_t localOffset = -1;    // where the central entry points; -1: its own header
};

std::uint32_t crcOf(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string deflateRaw(const std::string& s) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, s.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Item stored(const std::string& name, const std::string& data) {
  return Item{name, "", data, zz::kMethodStored, crcOf(data), static_cast<std::uint32_t>(data.size())};
}

Item deflated(const std::string& name, const std::string& data) {
  return Item{name, "", deflateRaw(data), zz::kMethodDeflated, crcOf(data), static_cast<std::uint32_t>(data.size())};
}

// A local header with its name and data.
std::string localRecord(const Item& it) {
  const std::string& local = it.localName.empty() ? it.name : it.localName;
  zz::LocalHeader h;
  h.method = it.method;
  h.dosDateTime = (41u << 25) | (3u << 21) | (4u << 16) | (14u << 11);
  h.crc32 = it.crc;
  h.compressedSize = static_cast<std::uint32_t>(it.stored.size());
  h.uncompressedSize = it.size;
  h.nameLength = static_cast<std::uint16_t>(local.size());
  std::string out;
  h.encode(out);
  return out + local + it.stored;
}

// The archive: the local records of the items that have their own header,
// then the central directory and the end record.
std::string build(const std::vector<Item>& items, const std::string& prefix = "") {
  std::string zip = prefix;
  std::vector<std::uint32_t> offsets;
  for (const Item& it : items) {
    offsets.push_back(static_cast<std::uint32_t>(it.localOffset >= 0 ? it.localOffset : zip.size()));
    if (it.localOffset < 0) zip += localRecord(it);
  }
  const std::size_t central = zip.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    zz::CentralHeader h;
    h.versionMadeBy = 0x031E;
    h.method = it.method;
    h.dosDateTime = (41u << 25) | (3u << 21) | (4u << 16) | (14u << 11);
    h.crc32 = it.crc;
    h.compressedSize = static_cast<std::uint32_t>(it.stored.size());
    h.uncompressedSize = it.size;
    h.nameLength = static_cast<std::uint16_t>(it.name.size());
    h.externalAttributes = 0100644u << 16;
    h.localHeaderOffset = offsets[i];
    h.encode(zip);
    zip += it.name;
  }
  zz::EndRecord e;
  e.itemsHere = e.itemsTotal = static_cast<std::uint16_t>(items.size());
  e.centralSize = static_cast<std::uint32_t>(zip.size() - central);
  e.centralOffset = static_cast<std::uint32_t>(central);
  e.encode(zip);
  return zip;
}

// An encrypted stored item made by the writer, a wrong password whose check
// byte still matches the item's header (about one in 256 does), and one whose
// check byte does not.
struct Encrypted {
  std::string zip;
  std::string passingPassword;
  std::string failingPassword;
};

Encrypted encryptedArchive() {
  std::vector<char> block(4096);
  HZIP hz = CreateZip(block.data(), static_cast<unsigned int>(block.size()), "secret");
  std::string data = "a stored item under a password";
  ZipAdd(hz, u16("data.zip").c_str(), &data[0], static_cast<unsigned int>(data.size()));
  void* p = nullptr;
  unsigned long n = 0;
  ZipGetMemory(hz, &p, &n);
  Encrypted out;
  out.zip.assign(static_cast<const char*>(p), n);
  CloseZipZ(hz);
  const auto* z = reinterpret_cast<const unsigned char*>(out.zip.data());
  const unsigned char check = z[11];  // high byte of the DOS time: the item has a data descriptor
  const unsigned char* header = z + zz::kLocalHeaderSize + zz::get16(z + 26) + zz::get16(z + 28);
  for (int i = 0; out.passingPassword.empty() || out.failingPassword.empty(); ++i) {
    const std::string pw = "wrong" + std::to_string(i);
    zz::ZipKeys keys;
    keys.init(pw.c_str());
    unsigned char last = 0;
    for (int k = 0; k < 12; ++k) last = keys.decrypt(header[k]);
    (last == check ? out.passingPassword : out.failingPassword) = pw;
  }
  return out;
}

// Every entry under root that is not a folder, with its content (a link's
// target for a link).
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (it->is_symlink()) {
      out[p.string()] = "-> " + fs::read_symlink(p).string();
    } else if (!it->is_directory()) {
      out[p.string()] = readFile(p.string());
    }
  }
  return out;
}

struct Row {
  const char* what;
  std::string zip;
  const char* password;
  std::vector<unsigned long> results;  // per item, extracted by its listed name
  std::vector<std::string> existing;   // files already in the base, left as they are
  std::vector<std::pair<std::string, std::string>> links;  // planted in the base: name -> target
};

TEST(ReaderForged, EachGivesItsErrorAndLeavesNothingNew) {
  const std::string text = sampleBytes(5000, 7);
  const std::string hello = "hello, world";

  // Item b's local record quoted inside item a's stored data: a's central
  // entry covers b, and b's central entry points into a.
  const Item inner = stored("b.txt", hello);
  Item outer = stored("a.txt", localRecord(inner));
  Item quoted = inner;
  quoted.localOffset = static_cast<std::int64_t>(zz::kLocalHeaderSize + outer.name.size());

  Item twice = stored("x.txt", hello);
  twice.localOffset = 0;

  Item renamed = stored("b.txt", hello);
  renamed.localName = "a.txt";

  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "d/";
  longName += "x";  // 401 bytes

  Item badCrc = stored("crc.txt", hello);
  badCrc.crc ^= 1;

  Item shortStream = deflated("short.txt", text);
  shortStream.size += 100;
  shortStream.crc = crcOf(text + std::string(100, 'x'));

  // A stream with more data than its size; the CRC-32 is that of the part the
  // size covers, so only the length gives it away.
  Item longStream = deflated("long.txt", text);
  longStream.size -= 100;
  longStream.crc = crcOf(text.substr(0, text.size() - 100));
  Item longStored = stored("longstored.txt", text);
  longStored.size -= 100;
  longStored.crc = crcOf(text.substr(0, text.size() - 100));

  const Encrypted enc = encryptedArchive();

  const std::vector<Row> rows = {
      {"two central entries, one local header", build({stored("x.txt", hello), twice}), nullptr,
       {ZIPRES_CORRUPT, ZIPRES_CORRUPT}, {"x.txt"}, {}},
      {"an item quoted inside another's data", build({outer, quoted}), nullptr, {ZIPRES_CORRUPT, ZIPRES_CORRUPT},
       {"a.txt", "b.txt"}, {}},
      {"local name differs from the central name", build({renamed}), nullptr, {ZIPRES_CORRUPT}, {"a.txt", "b.txt"},
       {}},
      {"cleaned name too long to hold", build({stored(longName, hello)}), nullptr, {ZIPRES_CORRUPT}, {}, {}},
      {"CRC-32 mismatch", build({badCrc}), nullptr, {ZIPRES_CORRUPT}, {"crc.txt"}, {}},
      {"deflated stream shorter than its size", build({shortStream}), nullptr, {ZIPRES_CORRUPT}, {"short.txt"}, {}},
      {"deflated stream longer than its size", build({longStream}), nullptr, {ZIPRES_CORRUPT}, {"long.txt"}, {}},
      {"stored data longer than its size", build({longStored}), nullptr, {ZIPRES_CORRUPT}, {"longstored.txt"}, {}},
      {"wrong password passing the check byte", enc.zip, enc.passingPassword.c_str(), {ZIPRES_CORRUPT},
       {"data.zip"}, {}},
      {"wrong password", enc.zip, enc.failingPassword.c_str(), {ZIPRES_PASSWORD}, {"data.zip"}, {}},
      {"no password", enc.zip, nullptr, {ZIPRES_PASSWORD}, {}, {}},
      {"folder link planted in the base", build({stored("link/x.txt", hello), stored("deep/link/y.txt", hello)}),
       nullptr, {ZIPRES_OPEN_FILE, ZIPRES_OPEN_FILE}, {}, {{"link", "../outside"}, {"deep/link", "../../outside"}}},
      {"link to a file where a folder belongs", build({stored("f/x.txt", hello)}), nullptr, {ZIPRES_OPEN_FILE}, {},
       {{"f", "../outside/keep.txt"}}},
      {"control characters in the name", build({stored("esc\x1b[2J.txt", hello), stored("cr\r.txt", hello)}),
       nullptr, {ZIPRES_BAD_ARGUMENTS, ZIPRES_BAD_ARGUMENTS}, {}, {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
#ifdef _WIN32
    if (!row.links.empty()) continue;  // making links takes a privilege there
#endif
    TempDir dir;
    const std::string base = dir / "base";
    fs::create_directories(base);
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside/keep.txt", "outside");
    for (const std::string& name : row.existing) writeFile(base + "/" + name, "older file");
    for (const auto& link : row.links) {
      fs::create_directories(fs::path(base + "/" + link.first).parent_path());
      fs::create_symlink(link.second, base + "/" + link.first);
    }
    const auto before = snapshot(dir.path());

    std::string zip = row.zip;
    HZIP hz = OpenZip(&zip[0], static_cast<unsigned int>(zip.size()), row.password);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, u16(base).c_str()), ZIPRES_SUCCESS);
    ZIPENTRY e;
    ASSERT_EQ(GetZipItem(hz, -1, &e), ZIPRES_SUCCESS);
    ASSERT_EQ(static_cast<std::size_t>(e.index), row.results.size());
    for (int i = 0; i < static_cast<int>(row.results.size()); ++i) {
      unsigned long r = GetZipItem(hz, i, &e);
      if (r == ZIPRES_SUCCESS) r = UnzipItem(hz, i, e.name);
      EXPECT_EQ(r, row.results[i]) << "item " << i << " " << u8(e.name);
    }
    CloseZipU(hz);
    // Folders made for a failed item may stay; no file, link or temporary
    // file may appear or change, inside the base or outside it.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The names the reader lists are the names files get: a drive letter goes,
// anything else before a ':' stays, so two items can only meet in one file
// when their listed names are equal, which a caller can see.
TEST(ReaderForged, OnlyADriveLetterIsDropped) {
  const std::string hello = "hello";
  std::string zip = build({stored("a:b.txt", hello), stored("b.txt", hello), stored("1:c.txt", hello),
                           stored("ab:d.txt", hello), stored("::e.txt", hello)});
  HZIP hz = OpenZip(&zip[0], static_cast<unsigned int>(zip.size()), nullptr);
  ASSERT_NE(hz, nullptr);
  std::vector<std::string> names;
  ZIPENTRY e;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(GetZipItem(hz, i, &e), ZIPRES_SUCCESS);
    names.push_back(u8(e.name));
  }
  CloseZipU(hz);
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "b.txt", "1:c.txt", "ab:d.txt", "::e.txt"}));

  // Such names are files of their own inside the base, never paths elsewhere.
  // Windows takes a ':' in a name for a stream of another file: there they
  // are refused.
  TempDir dir;
  hz = OpenZip(&zip[0], static_cast<unsigned int>(zip.size()), nullptr);
#ifdef _WIN32
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "base").c_str()), ZIPRES_SUCCESS);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(GetZipItem(hz, i, &e), ZIPRES_SUCCESS);
    EXPECT_EQ(UnzipItem(hz, i, e.name), i < 2 ? ZIPRES_SUCCESS : ZIPRES_OPEN_FILE) << u8(e.name);
  }
  CloseZipU(hz);
  EXPECT_EQ(filesUnder(dir / "base"), (std::vector<std::string>{"b.txt"}));
#else
  ASSERT_EQ(extractAll(hz, dir / "base"), ZIPRES_SUCCESS);
  CloseZipU(hz);
  EXPECT_EQ(filesUnder(dir / "base"), (std::vector<std::string>{"1:c.txt", "::e.txt", "ab:d.txt", "b.txt"}));
#endif
}

// Folder entries written by Java and MS-DOS tools carry no directory
// attribute, only the final '/': they are folders all the same.
TEST(ReaderForged, TrailingSlashMarksAFolder) {
  ZEL_SKIP_WITHOUT_PEERS();
  const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in (('META-INF/', b''), ('META-INF/MANIFEST.MF', b'Manifest-Version: 1.0\n'),
                       ('org/', b''), ('org/x/', b''), ('org/x/A.class', b'\xca\xfe\xba\xbe')):
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.create_system = 0
        info.external_attr = 0
        z.writestr(info, data)
)";
  TempDir dir;
  ASSERT_TRUE(python(dir, script, "'" + (dir / "app.jar") + "'"));
  HZIP hz = openFile(dir / "app.jar");
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.attributes & 0x10, 0x10u);
  ASSERT_EQ(GetZipItem(hz, 1, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.attributes & 0x10, 0u);
  ASSERT_EQ(extractAll(hz, dir / "out"), ZIPRES_SUCCESS);
  CloseZipU(hz);
  EXPECT_TRUE(fs::is_directory(dir / "out/org/x"));
  EXPECT_EQ(readFile(dir / "out/META-INF/MANIFEST.MF"), "Manifest-Version: 1.0\n");
}

}  // namespace
