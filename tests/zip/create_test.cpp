// Creating archives that replace nothing they should not: the times peers
// show for items added from files, and "zel zip create" refusing to add the
// archive to itself and keeping the old archive through a failed run.
#include <gtest/gtest.h>

#include <zelUtil/zip/ZipWriter.h>

#include "reader_support.h"
#include "support/platform.h"

using namespace readertest;

namespace {

// Output of a shell command, or "" when it fails.
std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

TEST(ZipCreate, PeersShowFileItemsInLocalTime) {
  ZEL_SKIP_WITHOUT_PEERS();
  // Five and a half hours east of UTC, a zone needing no zone database: a
  // time kept as UTC in the DOS fields would show 05:06:08.
  zeltest::Zone zone("XST-05:30");
  ASSERT_TRUE(zone.enter());
  TempDir dir;
  writeFile(dir / "note.txt", "a file with a known time");
  const std::string touch = "touch -d '2021-03-04 05:06:08 UTC' '" + (dir / "note.txt") + "'";
  ASSERT_TRUE(sh(touch));
  HZIP hz = CreateZip(u16(dir / "t.zip").c_str(), nullptr);
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(ZipAdd(hz, u16("note.txt").c_str(), u16(dir / "note.txt").c_str()), ZIPRES_SUCCESS);
  ASSERT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  const std::string zip = "'" + (dir / "t.zip") + "'";

  // Python's zipfile reads the DOS fields only.
  EXPECT_EQ(capture("python3 -c \"import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time)\" " +
                    zip),
            "(2021, 3, 4, 10, 36, 8)\n");
  if (havePeer("zipinfo")) {
    EXPECT_NE(capture("zipinfo -T " + zip).find("20210304.103608 note.txt"), std::string::npos);
  }
  if (havePeer("7z")) {
    EXPECT_NE(capture("7z l -slt " + zip).find("Modified = 2021-03-04 10:36:08"), std::string::npos);
  }
  // And the reader gives back the moment itself.
  hz = openFile(dir / "t.zip");
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz, 0, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(unixOf(e.writeTime), 1614834368);
  CloseZipU(hz);
}

// The zel tool of this build, or "" when it was not built.
std::string zelTool() {
  const std::string path = std::string(ZEL_BINARY_DIR) + "/cli/zel";
  return fs::exists(path) ? path : std::string();
}

TEST(ZipCreate, ToolRefusesToAddTheArchiveToItself) {
  ZEL_SKIP_WITHOUT_PEERS();
  const std::string zel = zelTool();
  if (zel.empty()) GTEST_SKIP() << "the zel tool is not built";
  TempDir dir;
  writeFile(dir / "F", "precious");
  writeFile(dir / "other.txt", "other");
  // The same file by its name, by a link and by a second hard link.
  ASSERT_TRUE(sh("ln -s F '" + (dir / "link") + "' && ln '" + (dir / "F") + "' '" + (dir / "hard") + "'"));
  for (const char* input : {"F", "link", "hard"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(sh("cd '" + dir.path() + "' && '" + zel + "' zip create F other.txt " + input + " 2>/dev/null"));
    EXPECT_EQ(readFile(dir / "F"), "precious");
  }
  // A walk through the archive's own folder passes over it.
  ASSERT_TRUE(sh("cd '" + dir.path() + "' && '" + zel + "' zip create sub.zip other.txt >/dev/null"));
  ASSERT_TRUE(sh("cd '" + dir.path() + "' && '" + zel + "' zip create sub.zip -r . >/dev/null 2>&1"));
  EXPECT_EQ(capture("cd '" + dir.path() + "' && unzip -Z1 sub.zip | grep -c sub.zip"), "");
  EXPECT_TRUE(sh("unzip -tq '" + (dir / "sub.zip") + "' >/dev/null"));
}

// Replacing an archive on a full file system: the new archive cannot be
// finished, and the old one must come through whole. Needs a 1 MB tmpfs,
// which only root can mount.
TEST(ZipCreate, FullDiskKeepsTheOldArchive) {
  ZEL_SKIP_WITHOUT_PEERS();
  const std::string zel = zelTool();
  if (zel.empty()) GTEST_SKIP() << "the zel tool is not built";
  TempDir dir;
  const std::string mnt = dir / "mnt";
  fs::create_directories(mnt);
  if (!sh("mount -t tmpfs -o size=1m tmpfs '" + mnt + "' 2>/dev/null")) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace that allows it)";
  }
  ASSERT_TRUE(sh("head -c 600000 /dev/urandom > '" + (dir / "old.bin") + "'"));
  ASSERT_TRUE(sh("head -c 700000 /dev/urandom > '" + (dir / "new.bin") + "'"));
  const std::string archive = mnt + "/a.zip";
  EXPECT_TRUE(sh("'" + zel + "' zip create '" + archive + "' '" + (dir / "old.bin") + "' >/dev/null"));
  const std::string before = readFile(archive);
  EXPECT_FALSE(sh("'" + zel + "' zip create '" + archive + "' '" + (dir / "new.bin") + "' >/dev/null 2>&1"));
  EXPECT_TRUE(readFile(archive) == before);
  EXPECT_TRUE(sh("unzip -tq '" + archive + "' >/dev/null"));
  // Nothing else is left on the file system: no temporary file.
  std::vector<std::string> left;
  for (const auto& f : fs::directory_iterator(mnt)) left.push_back(f.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a.zip"});
  sh("umount '" + mnt + "'");
}

}  // namespace
