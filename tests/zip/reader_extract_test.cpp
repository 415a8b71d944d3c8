// Extraction: to files under the base directory, to handles, into memory in
// pieces; and archives that are hostile or damaged, which must give result
// codes and never write outside the base directory.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "reader_support.h"
#include "support/handles.h"

using namespace readertest;

namespace {

// A stored and a deflated item of 40000 bytes, an empty item and a folder.
const char* const kItems = R"(
import sys, zipfile
data = sys.stdin.buffer.read()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('stored.txt', (2020, 5, 6, 7, 8, 10)), data, zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo('deflated.txt', (2020, 5, 6, 7, 8, 10)), data, zipfile.ZIP_DEFLATED)
    z.writestr('empty.txt', b'')
    z.writestr('folder/', b'')
)";
const std::string kData = sampleBytes(40000, 5);

std::string makeItems(const TempDir& dir) {
  const std::string path = dir / "items.zip";
  writeFile(dir / "data.bin", kData);
  EXPECT_TRUE(python(dir, kItems, "'" + path + "' < '" + (dir / "data.bin") + "'"));
  return readFile(path);
}

TEST(ReaderExtract, PiecesIntoMemory) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  std::string zip = makeItems(dir);
  HZIP hz = OpenZip(zip.data(), zip.size(), nullptr);
  ASSERT_NE(hz, nullptr);
  std::vector<char> buf(20000);
  for (int item : {0, 1}) {
    SCOPED_TRACE(item);
    std::string got;
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 16384), ZIPRES_MORE_DATA);
    got.append(buf.data(), 16384);
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 16384), ZIPRES_MORE_DATA);
    got.append(buf.data(), 16384);
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 16384), ZIPRES_SUCCESS);
    got.append(buf.data(), 7232);
    EXPECT_TRUE(got == kData);
    // The finished item answers once more with nothing, then starts over.
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 16384), ZIPRES_SUCCESS);
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 16384), ZIPRES_MORE_DATA);
    EXPECT_TRUE(std::string(buf.data(), 16384) == kData.substr(0, 16384));
    // GetZipItem abandons the item: the next piece is the first again.
    ZIPENTRY e;
    EXPECT_EQ(GetZipItem(hz, item, &e), ZIPRES_SUCCESS);
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 16384), ZIPRES_MORE_DATA);
    EXPECT_TRUE(std::string(buf.data(), 16384) == kData.substr(0, 16384));
    // So does switching to another item and back.
    EXPECT_EQ(UnzipItem(hz, 2, buf.data(), 16384), ZIPRES_SUCCESS);
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 40000 / 2), ZIPRES_MORE_DATA);
    EXPECT_TRUE(std::string(buf.data(), 16384) == kData.substr(0, 16384));
    // An empty buffer cannot take a piece of an item with data left.
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 0), ZIPRES_BAD_ARGUMENTS);
    EXPECT_EQ(UnzipItem(hz, item, buf.data(), 20000), ZIPRES_SUCCESS);
    EXPECT_TRUE(std::string(buf.data(), 20000) == kData.substr(20000));
  }
  // An empty item ends at once, whatever the buffer length.
  EXPECT_EQ(UnzipItem(hz, 2, buf.data(), 16384), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 2, buf.data(), 0), ZIPRES_SUCCESS);
  CloseZipU(hz);
}

TEST(ReaderExtract, ToFilesFoldersAndHandles) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  makeItems(dir);
  HZIP hz = openFile(dir / "items.zip");
  ASSERT_NE(hz, nullptr);
  // The base directory need not exist: its last level is created.
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "out").c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 1, u16("a/b\\c/deflated.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(readFile(dir / "out/a/b/c/deflated.txt") == kData);
  EXPECT_EQ(UnzipItem(hz, 2, u16("empty.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(fs::exists(dir / "out/empty.txt"));
  EXPECT_EQ(fs::file_size(dir / "out/empty.txt"), 0u);
  EXPECT_EQ(UnzipItem(hz, 3, u16("folder/").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(fs::is_directory(dir / "out/folder"));

  // The times of the item (a DOS time here, local) are set on the file.
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 0, u16("stored.txt").c_str()), ZIPRES_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat((dir / "out/stored.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, unixOf(e.writeTime));
  EXPECT_TRUE(readFile(dir / "out/stored.txt") == kData);
  // An existing file is replaced.
  writeFile(dir / "out/stored.txt", std::string(100000, 'z'));
  EXPECT_EQ(UnzipItem(hz, 0, u16("stored.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(readFile(dir / "out/stored.txt") == kData);

  // An absolute path ignores the base directory.
  EXPECT_EQ(UnzipItem(hz, 0, u16(dir / "abs/x/y.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(readFile(dir / "abs/x/y.txt") == kData);
  // Paths longer than 260 units are fine here.
  const std::string longBase = dir / (std::string(150, 'x') + "/" + std::string(150, 'y'));
  fs::create_directories(longBase);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(longBase).c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 1, u16(std::string(100, 'z') + "/deflated.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(readFile(longBase + "/" + std::string(100, 'z') + "/deflated.txt") == kData);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "out").c_str()), ZIPRES_SUCCESS);
  // A path that cannot be created fails to open.
  writeFile(dir / "out/plainfile", "x");
  EXPECT_EQ(UnzipItem(hz, 0, u16("plainfile/inside.txt").c_str()), ZIPRES_OPEN_FILE);

  // A handle is written at its position and left open.
  void* const fd = zeltest::openHandle(dir / "handle.bin", zeltest::Access::kCreate);
  ASSERT_NE(fd, zeltest::kNoHandle);
  ASSERT_TRUE(zeltest::writeHandle(fd, "abc", 3));
  EXPECT_EQ(UnzipItemHandle(hz, 1, fd), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItemHandle(hz, 3, fd), ZIPRES_SUCCESS);  // a folder writes nothing
  ASSERT_TRUE(zeltest::writeHandle(fd, "!", 1));
  zeltest::closeHandle(fd);
  EXPECT_TRUE(readFile(dir / "handle.bin") == "abc" + kData + "!");
  EXPECT_EQ(UnzipItemHandle(hz, 1, (void*)-1), ZIPRES_OPEN_FILE);
  CloseZipU(hz);
}

TEST(ReaderExtract, BaseDirectoryDefaultsToTheCurrentOne) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  makeItems(dir);
  const fs::path saved = fs::current_path();
  fs::create_directories(dir / "cwd");
  fs::current_path(dir / "cwd");
  HZIP hz = openFile(dir / "items.zip");
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(UnzipItem(hz, 0, u16("here.txt").c_str()), ZIPRES_SUCCESS);
  // An empty base means the current directory too, never the root.
  EXPECT_EQ(SetUnzipBaseDir(hz, u16("").c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 0, u16("sub/there.txt").c_str()), ZIPRES_SUCCESS);
  CloseZipU(hz);
  fs::current_path(saved);
  EXPECT_TRUE(readFile(dir / "cwd/here.txt") == kData);
  EXPECT_TRUE(readFile(dir / "cwd/sub/there.txt") == kData);
}

TEST(ReaderExtract, ReadOnlyItemsBecomeReadOnlyFiles) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    ro = zipfile.ZipInfo('ro.txt'); ro.create_system = 3; ro.external_attr = 0o100444 << 16
    rw = zipfile.ZipInfo('rw.txt'); rw.create_system = 3; rw.external_attr = 0o100644 << 16
    z.writestr(ro, 'r'); z.writestr(rw, 'w')
)";
  ASSERT_TRUE(python(dir, script, "'" + (dir / "ro.zip") + "'"));
  writeFile(dir / "out/ro.txt", "an older, writable file");  // replaced, and read-only after
  HZIP hz = openFile(dir / "ro.zip");
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(extractAll(hz, dir / "out"), ZIPRES_SUCCESS);
  CloseZipU(hz);
  struct stat ro, rw;
  ASSERT_EQ(stat((dir / "out/ro.txt").c_str(), &ro), 0);
  ASSERT_EQ(stat((dir / "out/rw.txt").c_str(), &rw), 0);
  EXPECT_EQ(ro.st_mode & 0222, 0u);
  EXPECT_NE(rw.st_mode & 0200, 0u);
  EXPECT_EQ(readFile(dir / "out/ro.txt"), "r");
}

// Told to keep what is there, extraction leaves a file, a dangling link and a
// folder at an item's path as they are, and nothing of its own beside them.
// Unix permission bits come with the file; set-id bits and the type of a
// link item do not.
TEST(ReaderExtract, KeepExistingAndUnixModes) {
  ZEL_SKIP_ON_WINDOWS("permission bits and symbolic links");
#ifndef _WIN32
  TempDir dir;
  const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, mode in (('x.sh', 0o100750), ('suid', 0o104755), ('link', 0o120777)):
        i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = mode << 16
        z.writestr(i, 'data of ' + name, zipfile.ZIP_DEFLATED)
)";
  ASSERT_TRUE(python(dir, script, "'" + (dir / "modes.zip") + "'"));
  writeFile(dir / "out/taken.txt", "mine");
  fs::create_symlink(dir / "nowhere", dir / "out/dangling");
  fs::create_directories(dir / "out/folder");
  HZIP hz = openFile(dir / "modes.zip");
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "out").c_str()), ZIPRES_SUCCESS);
  ASSERT_EQ(SetUnzipKeepExisting(hz, true), ZIPRES_SUCCESS);
  ASSERT_EQ(SetUnzipUnixModes(hz, true), ZIPRES_SUCCESS);
  for (const char* taken : {"taken.txt", "dangling", "folder"}) {
    EXPECT_EQ(UnzipItem(hz, 0, u16(taken).c_str()), ZIPRES_FILE_EXISTS) << taken;
  }
  EXPECT_EQ(readFile(dir / "out/taken.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir / "out/dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"taken.txt", "dangling", "folder"}));

  const struct {
    int index;
    const char* name;
    unsigned mode;
  } cases[] = {{0, "x.sh", 0750}, {1, "suid", 0755}, {2, "link", 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(UnzipItem(hz, c.index, u16(c.name).c_str()), ZIPRES_SUCCESS) << c.name;
    struct stat st;
    ASSERT_EQ(lstat((dir / (std::string("out/") + c.name)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    if (c.mode != 0) EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    else EXPECT_EQ(st.st_mode & 0111, 0u) << c.name;  // the default mode
    EXPECT_EQ(readFile(dir / (std::string("out/") + c.name)), std::string("data of ") + c.name);
  }
  // Replacing again: the kept file takes the item's data and mode.
  ASSERT_EQ(SetUnzipKeepExisting(hz, false), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 0, u16("taken.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(readFile(dir / "out/taken.txt"), "data of x.sh");
  struct stat st;
  ASSERT_EQ(stat((dir / "out/taken.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // A folder is never replaced by a file.
  EXPECT_EQ(UnzipItem(hz, 0, u16("folder").c_str()), ZIPRES_OPEN_FILE);
  EXPECT_TRUE(fs::is_directory(dir / "out/folder"));
  // Once a file has been replaced, files are written under temporary names:
  // kept files stay kept that way too.
  ASSERT_EQ(SetUnzipKeepExisting(hz, true), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 1, u16("taken.txt").c_str()), ZIPRES_FILE_EXISTS);
  EXPECT_EQ(readFile(dir / "out/taken.txt"), "data of x.sh");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 6);
  CloseZipU(hz);
#endif
}

TEST(ReaderExtract, LinksAreReplacedAndVanishedFoldersRemade) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  makeItems(dir);
  fs::create_directories(dir / "out");
  writeFile(dir / "outside.txt", "keep");
  fs::create_symlink(dir / "outside.txt", dir / "out/link.txt");
  fs::create_symlink(dir / "nowhere.txt", dir / "out/dangling.txt");
  HZIP hz = openFile(dir / "items.zip");
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "out").c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 0, u16("link.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(UnzipItem(hz, 0, u16("dangling.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_EQ(readFile(dir / "outside.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  EXPECT_FALSE(fs::is_symlink(dir / "out/link.txt"));
  EXPECT_TRUE(readFile(dir / "out/link.txt") == kData);

  // A folder removed between two items for it is made again.
  EXPECT_EQ(UnzipItem(hz, 0, u16("f/g/a.txt").c_str()), ZIPRES_SUCCESS);
  fs::remove_all(dir / "out/f");
  EXPECT_EQ(UnzipItem(hz, 1, u16("f/g/b.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(readFile(dir / "out/f/g/b.txt") == kData);
  // So is a new folder whose parent, held open since the last item, went.
  fs::remove_all(dir / "out/f");
  EXPECT_EQ(UnzipItem(hz, 0, u16("f/h/c.txt").c_str()), ZIPRES_SUCCESS);
  EXPECT_TRUE(readFile(dir / "out/f/h/c.txt") == kData);
  CloseZipU(hz);
}

TEST(ReaderHostile, NamesNeverLeaveTheBaseDirectory) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  const std::string unique = fs::path(dir.path()).filename().string();
  const std::string abs = "/tmp/" + unique + "-abs.txt";
  const char* const script = R"(
import sys, zipfile
names = ['../up1.txt', '../../up2.txt', sys.argv[2], 'C:\\drive.txt', 'D:../drive2.txt',
         '..\\..\\back.txt', 'a/../../mid.txt', 'sub\\..\\..\\mixed.txt', 'x/y/../../../../deep.txt',
         '..', 'dir/..', '/', 'win\\path\\file.txt', '..\\/..//both.txt']
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n), 'payload')
)";
  ASSERT_TRUE(python(dir, script, "'" + (dir / "evil.zip") + "' '" + abs + "'"));
  const std::string base = dir / "jail/base";
  fs::create_directories(base);
  HZIP hz = openFile(dir / "evil.zip");
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(base).c_str()), ZIPRES_SUCCESS);
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz, -1, &e), ZIPRES_SUCCESS);
  const int n = e.index;
  std::set<std::string> listed;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(GetZipItem(hz, i, &e), ZIPRES_SUCCESS);
    listed.insert(u8(e.name));
    const unsigned long r = UnzipItem(hz, i, e.name);
    // Names that clean down to nothing (or to a folder) cannot be files.
    EXPECT_TRUE(r == ZIPRES_SUCCESS || r == ZIPRES_OPEN_FILE) << u8(e.name) << " " << std::hex << r;
  }
  CloseZipU(hz);
  for (const char* want : {"up1.txt", "up2.txt", "drive.txt", "drive2.txt", "back.txt", "mid.txt", "mixed.txt",
                           "deep.txt", "win\\path\\file.txt", "both.txt"}) {
    EXPECT_EQ(listed.count(want), 1u) << want;
  }
  EXPECT_EQ(listed.count(abs.substr(1)), 1u);
  // Everything written is inside the base; nothing next to it or in /tmp.
  EXPECT_FALSE(fs::exists(abs));
  std::vector<std::string> outside;
  for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
    const std::string p = f.path().string();
    const std::string leaf = f.path().filename().string();
    const bool ours = leaf == "evil.zip" || leaf.rfind("gen", 0) == 0;
    if (p.rfind(base, 0) != 0 && f.is_regular_file() && !ours) outside.push_back(p);
  }
  EXPECT_TRUE(outside.empty()) << outside.front();
  EXPECT_TRUE(fs::exists(base + "/win/path/file.txt"));
  EXPECT_EQ(readFile(base + "/up2.txt"), "payload");
  EXPECT_TRUE(fs::exists(base + abs));
}

// Offsets of the first local header and first central entry of an archive
// whose data holds no signature bytes.
std::size_t find(const std::string& zip, const char* sig, std::size_t from = 0) {
  const std::size_t at = zip.find(std::string(sig, 4), from);
  EXPECT_NE(at, std::string::npos);
  return at;
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Runs every way out on item `item` of a damaged archive: each must give
// `want` (memory pieces, file and handle alike), and the reader stays usable.
void expectDamage(const TempDir& dir, std::string zip, int item, std::set<unsigned long> want,
                  bool othersIntact = true) {
  HZIP hz = OpenZip(zip.data(), zip.size(), nullptr);
  ASSERT_NE(hz, nullptr);
  std::vector<char> buf(16384);
  unsigned long r = ZIPRES_MORE_DATA;
  std::size_t pieces = 0;
  while (r == ZIPRES_MORE_DATA && pieces++ < 100) r = UnzipItem(hz, item, buf.data(), 16384);
  EXPECT_EQ(want.count(r), 1u) << "memory: " << std::hex << r;
  ASSERT_EQ(SetUnzipBaseDir(hz, u16(dir / "damaged").c_str()), ZIPRES_SUCCESS);
  r = UnzipItem(hz, item, u16("out.bin").c_str());
  EXPECT_EQ(want.count(r), 1u) << "file: " << std::hex << r;
  // A failed item leaves no file behind, not even a temporary one.
  if (r != ZIPRES_SUCCESS && fs::exists(dir / "damaged")) {
    for (const auto& f : fs::directory_iterator(dir / "damaged")) {
      EXPECT_EQ(f.path().filename(), "handle.bin") << "left behind: " << f.path();
    }
  }
  void* const fd = zeltest::openHandle(dir / "damaged/handle.bin", zeltest::Access::kCreate);
  r = UnzipItemHandle(hz, item, fd);
  zeltest::closeHandle(fd);
  EXPECT_EQ(want.count(r), 1u) << "handle: " << std::hex << r;
  // The undamaged empty item still extracts.
  if (othersIntact) {
    EXPECT_EQ(UnzipItem(hz, 2, buf.data(), 16384), ZIPRES_SUCCESS);
  }
  CloseZipU(hz);
}

TEST(ReaderHostile, DamagedItemsGiveResultCodes) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  const std::string zip = makeItems(dir);
  const std::size_t local0 = find(zip, "PK\x03\x04");
  const std::size_t local1 = find(zip, "PK\x03\x04", local0 + 4);
  const std::size_t central0 = find(zip, "PK\x01\x02");
  const std::size_t central1 = find(zip, "PK\x01\x02", central0 + 4);

  for (int item : {0, 1}) {
    SCOPED_TRACE(item);
    const std::size_t local = item == 0 ? local0 : local1;
    const std::size_t central = item == 0 ? central0 : central1;
    {
      SCOPED_TRACE("wrong CRC-32 in both headers");
      std::string z = zip;
      put32(z, local + 14, get32(z, local + 14) ^ 1);
      put32(z, central + 16, get32(z, central + 16) ^ 1);
      expectDamage(dir, z, item, {ZIPRES_CORRUPT});
    }
    {
      SCOPED_TRACE("data bytes changed");
      std::string z = zip;
      for (std::size_t i = local + 200; i < local + 260; ++i) z[i] = static_cast<char>(z[i] ^ 0x55);
      expectDamage(dir, z, item, {ZIPRES_CORRUPT, ZIPRES_FLATE});
    }
    {
      SCOPED_TRACE("sizes larger than the data");
      std::string z = zip;
      put32(z, local + 22, 50000);
      put32(z, central + 24, 50000);
      expectDamage(dir, z, item, {ZIPRES_CORRUPT, ZIPRES_FLATE});
    }
    {
      SCOPED_TRACE("sizes smaller than the data");
      std::string z = zip;
      put32(z, local + 22, 30000);
      put32(z, central + 24, 30000);
      expectDamage(dir, z, item, {ZIPRES_CORRUPT});
    }
    {
      SCOPED_TRACE("compressed size beyond the archive");
      std::string z = zip;
      put32(z, local + 18, 0x7FFFFFF0);
      put32(z, central + 20, 0x7FFFFFF0);
      // The item would take in the items after it and the directory: it is
      // corrupt, and so is every item whose bytes it claims.
      expectDamage(dir, z, item, {ZIPRES_CORRUPT}, false);
    }
    {
      SCOPED_TRACE("local header disagrees with the directory");
      std::string z = zip;
      z[local + 8] = 9;  // method
      expectDamage(dir, z, item, {ZIPRES_FLATE});
      HZIP hz = OpenZip(z.data(), z.size(), nullptr);
      ZIPENTRY e;
      EXPECT_EQ(GetZipItem(hz, item, &e), ZIPRES_CORRUPT);
      CloseZipU(hz);
    }
  }
}

TEST(ReaderHostile, BrokenCentralDirectoryEndsTheWalk) {
  ZEL_SKIP_WITHOUT_PEERS();
  TempDir dir;
  std::string zip = makeItems(dir);
  const std::size_t central0 = find(zip, "PK\x01\x02");
  const std::size_t central1 = find(zip, "PK\x01\x02", central0 + 4);
  zip[central1 + 1] = 'X';
  // The whole directory is walked at open: an entry that cannot be read
  // refuses the archive, so no item after it is silently missing.
  EXPECT_EQ(OpenZip(zip.data(), zip.size(), nullptr), nullptr);
  unsigned short why[64];
  FormatZipMessageU(ZIPRES_MOST_RECENT, why, 64);
  EXPECT_EQ(u8(why), "Zipfile is corrupt or not a zipfile");
  char buf[64];

  // An archive cut anywhere opens (or not) and reads without harm.
  const std::string full = makeItems(dir);
  for (std::size_t cut = 0; cut < full.size(); cut += 997) {
    std::string z = full.substr(0, cut) + full.substr(full.size() - 22);  // keep the end record
    HZIP h = OpenZip(z.data(), z.size(), nullptr);
    if (h == nullptr) continue;
    for (int i = 0; i < 4; ++i) {
      unsigned long r = ZIPRES_MORE_DATA;
      while (r == ZIPRES_MORE_DATA) r = UnzipItem(h, i, buf, sizeof buf);
    }
    CloseZipU(h);
  }
}

}  // namespace
