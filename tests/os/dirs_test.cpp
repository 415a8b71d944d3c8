// Walking folders held open: a link met on the way is refused when links are
// not to be followed (whatever it points at), a new file never appears
// through a link, and naming without replacing leaves what is there.
#include <gtest/gtest.h>

#ifndef _WIN32  // links are the POSIX side's

#include <string>

#include "os/dirs.h"
#include "os/file.h"
#include "os_support.h"

using namespace ostest;
namespace os = zel::os;
namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) os::closeFile(fd);
  }
};

TEST(Folders, NoFollowRefusesEveryLinkAndFollowTakesIt) {
  TempDir dir, outside;
  fs::create_directory(dir.file("real"));
  fs::create_directory_symlink(outside.path(), dir.file("toFolder"));
  writeAll(dir.file("file"), "f");
  fs::create_symlink(dir.file("file"), dir.file("toFile"));
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  Fd top{os::openFolder(dir.path(), false)};
  ASSERT_GE(top.fd, 0);

  Fd real{os::openSubfolder(top.fd, "real", false, false)};
  EXPECT_GE(real.fd, 0);
  for (const char* link : {"toFolder", "toFile", "dangling"}) {
    for (bool create : {false, true}) {
      Fd sub{os::openSubfolder(top.fd, link, create, false)};
      EXPECT_LT(sub.fd, 0) << link << (create ? ", create" : "");
    }
  }
  EXPECT_FALSE(fs::exists(dir.file("nowhere"))) << "create went through the dangling link";
  Fd followed{os::openSubfolder(top.fd, "toFolder", false, true)};
  EXPECT_GE(followed.fd, 0);
  Fd made{os::openSubfolder(top.fd, "new", true, false)};
  EXPECT_GE(made.fd, 0);
  EXPECT_TRUE(fs::is_directory(dir.file("new")));
  Fd file{os::openSubfolder(top.fd, "file", true, false)};
  EXPECT_LT(file.fd, 0) << "a file is not a folder";
}

TEST(Folders, NamesGoInPlaceWithoutReplacingUnlessAsked) {
  TempDir dir;
  Fd top{os::openFolder(dir.path(), false)};
  ASSERT_GE(top.fd, 0);
  std::string name;
  Fd tmp{os::createTempFile(top.fd, 0600, &name)};
  ASSERT_GE(tmp.fd, 0);
  EXPECT_EQ(os::writeFile(tmp.fd, "new", 3), 3u);
  writeAll(dir.file("kept"), "old");
  EXPECT_EQ(os::renameInFolder(top.fd, name, "kept", false), os::NameResult::kExists);
  EXPECT_EQ(readAll(dir.file("kept")), "old");
  fs::create_symlink(dir.file("elsewhere"), dir.file("link"));
  EXPECT_EQ(os::renameInFolder(top.fd, name, "link", true), os::NameResult::kNamed);
  EXPECT_FALSE(fs::is_symlink(dir.file("link")));
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
  EXPECT_EQ(readAll(dir.file("link")), "new");
}

}  // namespace

#endif  // _WIN32
