// Replacing a file whole: the new bytes and mode arrive in one step, a link
// in the file's place is replaced rather than written through, a failed
// replacement leaves the old file and no temporary behind, and leftovers of
// a killed writer are cleared without touching anything else.
#include <gtest/gtest.h>

#ifndef _WIN32  // modes and links are the POSIX side's

#include <sys/stat.h>
#include <unistd.h>

#include "os/file.h"
#include "os_support.h"

using namespace ostest;
namespace os = zel::os;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

TEST(ReplaceFile, NewBytesAndModeInOneStep) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  writeAll(path, "old contents");
  ASSERT_TRUE(os::replaceFile(path, "new", 3, 0600));
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(os::replaceFile(path, "", 0, 0644));
  EXPECT_EQ(readAll(path), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(ReplaceFile, ALinkInThePlaceIsReplacedNotFollowed) {
  TempDir dir;
  writeAll(dir.file("target"), "kept");
  fs::create_symlink(dir.file("target"), dir.file("link"));
  ASSERT_TRUE(os::replaceFile(dir.file("link"), "fresh", 5, 0644));
  EXPECT_EQ(readAll(dir.file("target")), "kept");
  EXPECT_FALSE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(readAll(dir.file("link")), "fresh");
}

TEST(ReplaceFile, AFailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  // A folder in the file's place cannot be renamed over.
  fs::create_directory(dir.file("taken"));
  writeAll(dir.file("taken/inside"), "x");
  EXPECT_FALSE(os::replaceFile(dir.file("taken"), "data", 4, 0644));
  EXPECT_EQ(readAll(dir.file("taken/inside")), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(os::replaceFile(dir.file("missing/file"), "data", 4, 0644));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST(ReplaceFile, StaleTemporariesAreRemovedAndNothingElse) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  writeAll(path, "live");
  for (const char* name : {"a.ini.tmpAbC123", "a.ini.tmpzzzzzz"}) writeAll(dir.file(name), "stale");
  for (const char* name : {"a.ini.tmp", "a.ini.tmpshort", "a.ini.tmpsevench", "b.ini.tmpAbC123"}) {
    writeAll(dir.file(name), "other");
  }
  EXPECT_EQ(os::removeStaleReplacements(path), 2);
  EXPECT_FALSE(fs::exists(dir.file("a.ini.tmpAbC123")));
  EXPECT_TRUE(fs::exists(dir.file("a.ini.tmpshort")));
  EXPECT_TRUE(fs::exists(dir.file("a.ini.tmpsevench")));
  EXPECT_TRUE(fs::exists(dir.file("b.ini.tmpAbC123")));
  EXPECT_EQ(readAll(path), "live");
}

}  // namespace

#endif  // _WIN32
