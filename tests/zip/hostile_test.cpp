// Hostile archives and trees against extraction, one row each: what the
// archive (made by Python's zipfile, or forged byte by byte) tries, and what
// must hold afterwards. Rows that concern the tool run the zel of this build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "reader_support.h"

#ifdef _WIN32
// Keeps the suite and test name of the Linux test below, so on Windows it shows as skipped rather
// than absent.
TEST(ZipHostile, ArchivesAndTreesChangeNothingOutsideTheRun) {
  GTEST_SKIP() << "the rows are made by python3 and turn on modes, links and the zel tool: Linux matters";
}
#else

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace readertest;

namespace {

// The zel tool of this build, or "" when it was not built. ZEL_TOOL names
// another build's tool to judge instead.
std::string zelTool() {
  // An empty ZEL_TOOL counts as unset, so the tool of this build is used.
  const char* other = std::getenv("ZEL_TOOL");
  const std::string path = other != nullptr && *other != '\0' ? other : std::string(ZEL_BINARY_DIR) + "/cli/zel";
  // An empty result makes every row whose tool flag is set print a skip note instead of running.
  return fs::exists(path) ? path : std::string();
}

// Runs cmd in dir with its output and errors in *out; its exit status.
int runIn(const TempDir& dir, const std::string& cmd, std::string* out) {
  // The 2>&1 merges the tool's errors into *out, so rows can search the error messages as well as
  // the normal output.
  const std::string full = "cd '" + dir.path() + "' && " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  out->clear();
  // The loop reads until fread returns 0, at end of output or on a read error.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  const int status = pclose(p);
  // A normal exit gives its status; death by a signal gives 128 plus the signal number, as shells
  // report it, e.g. SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  // lstat reports a link's own mode, not its target's. The 07777 mask keeps permission, setuid,
  // setgid and sticky bits. A missing path gives 0xFFFFFFFF, which matches no expected mode.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// Python that writes arch.zip holding a folder item named name with the Unix
// mode bits mode (type included), and a file f.txt.
std::string folderItem(const std::string& name, const std::string& mode) {
  // create_system 3 marks the item as made on Unix, so the high 16 bits of external_attr are read
  // as its mode. 0x10 is the MS-DOS directory bit. name is pasted inside Python quotes, so it must
  // hold no quote.
  return "import zipfile\n"
         "with zipfile.ZipFile('arch.zip', 'w') as z:\n"
         "    i = zipfile.ZipInfo('" + name + "'); i.create_system = 3\n"
         "    i.external_attr = (" + mode + " << 16) | 0x10\n"
         "    z.writestr(i, b'')\n"
         "    z.writestr('f.txt', b'data')\n";
}

// A one-item archive whose ZIP64 end record claims 2^31 - 1 items.
const char* const kForgedCount = R"(import struct, zlib
data = b'hello'
crc = zlib.crc32(data)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, crc, 5, 5, 1, 0) + b'a' + data
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 20, 0, 0, 0, 0, crc, 5, 5, 1, 0, 0, 0, 0, 0, 0) + b'a'
cd_off = len(local)
z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2**31 - 1, 2**31 - 1, len(central), cd_off)
loc = struct.pack('<IIQI', 0x07064b50, 0, cd_off + len(central), 1)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open('arch.zip', 'wb').write(local + central + z64 + loc + end)
)";

// Each row has a Python script that builds arch.zip in a fresh folder, then a check that runs the
// scenario and its expectations there.
struct Row {
  const char* what;
  std::string python;  // makes arch.zip in the row's folder
  bool tool;           // the row runs the zel tool
  // zel is the tool path from zelTool(). Rows whose tool flag is clear ignore it.
  std::function<void(const TempDir&, const std::string& zel)> check;
};

// zel zip extract into out/ (made with mode 0750 first); the exit status.
int extractToOut(const TempDir& dir, const std::string& zel, std::string* out, const std::string& opts = "") {
  fs::create_directory(dir / "out");
  // The mode is set explicitly because the one create_directory gives depends on the umask, and
  // rows compare the folder's mode with 0750 afterwards.
  chmod((dir / "out").c_str(), 0750);
  return runIn(dir, "'" + zel + "' zip extract -q " + opts + " -d out arch.zip", out);
}

}  // namespace

TEST(ZipHostile, ArchivesAndTreesChangeNothingOutsideTheRun) {
  const Row rows[] = {
      {"folder item ./ with mode 777 leaves the destination's mode", folderItem("./", "0o40777"), true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         EXPECT_EQ(extractToOut(dir, zel, &out), 0) << out;
         // "./" resolves to out itself, so its 0777 must not reach the existing destination.
         EXPECT_EQ(modeOf(dir / "out"), 0750u);
         EXPECT_EQ(readFile(dir / "out/f.txt"), "data");
       }},
      {"folder item ./ with mode 000 leaves the destination's mode", folderItem("./", "0o40000"), true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         EXPECT_EQ(extractToOut(dir, zel, &out), 0) << out;
         EXPECT_EQ(modeOf(dir / "out"), 0750u);
       }},
      {"folder item sub/.. leaves the destination alone", folderItem("sub/..", "0o40777"), true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         EXPECT_EQ(extractToOut(dir, zel, &out), 0) << out;
         EXPECT_EQ(modeOf(dir / "out"), 0750u);
         // "sub/.." also resolves to out. No sub folder may be created on the way there.
         EXPECT_FALSE(fs::exists(dir / "out/sub"));
       }},
      {"a folder the run makes takes its mode, after its items", folderItem("d/", "0o40555") +
       "    z.writestr('d/g.txt', b'inside')\n", true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         EXPECT_EQ(extractToOut(dir, zel, &out), 0) << out;
         // The 0555 lands on d only after d/g.txt is written. Applied earlier, writing into a
         // read-only folder would fail for a user other than root.
         EXPECT_EQ(modeOf(dir / "out/d"), 0555u);
         EXPECT_EQ(readFile(dir / "out/d/g.txt"), "inside");
         // Write permission is restored so that TempDir's cleanup can delete the folder's
         // contents.
         chmod((dir / "out/d").c_str(), 0755);  // so the folder can be removed
       }},
      {"a ZIP64 count of 2^31-1 fails cleanly", kForgedCount, true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         // Status 1 is an orderly failure; a crash would show as 128 plus the signal.
         EXPECT_EQ(runIn(dir, "'" + zel + "' zip test arch.zip", &out), 1) << out;
         HZIP hz = openFile(dir / "arch.zip");
         // Refusing to open the archive also passes. If it opens, the count asked for with index
         // -1 must be at most the one real item, not the claimed 2^31-1.
         if (hz != nullptr) {
           ZIPENTRY e;
           GetZipItem(hz, -1, &e);
           EXPECT_LE(e.index, 1);
           CloseZipU(hz);
         }
       }},
      {"a comment of 65,535 bytes is found",
       "import zipfile\n"
       "with zipfile.ZipFile('arch.zip', 'w') as z:\n"
       "    z.writestr('f.txt', b'data')\n"
       "    z.comment = b'c' * 65535\n",
       true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         // With the largest allowed comment, the end record lies 65,535 bytes before the end of
         // the file, past the comment, and must still be found.
         EXPECT_EQ(runIn(dir, "'" + zel + "' zip test arch.zip", &out), 0) << out;
         HZIP hz = openFile(dir / "arch.zip");
         ASSERT_NE(hz, nullptr);
         EXPECT_EQ(extractAll(hz, dir / "lib"), ZIPRES_SUCCESS);
         EXPECT_EQ(readFile(dir / "lib/f.txt"), "data");
         CloseZipU(hz);
       }},
      {"-d with missing levels makes them", folderItem("d/", "0o40755"), true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         // None of x, y or z exist beforehand.
         EXPECT_EQ(runIn(dir, "'" + zel + "' zip extract -q -d x/y/z arch.zip", &out), 0) << out;
         EXPECT_EQ(readFile(dir / "x/y/z/f.txt"), "data");
       }},
      {"a/b.txt beside a\\b.txt is a clash of paths",
       "import zipfile\n"
       "with zipfile.ZipFile('arch.zip', 'w') as z:\n"
       "    z.writestr('a/b.txt', b'one')\n"
       "    z.writestr('a\\\\b.txt', b'two')\n",
       true,
       [](const TempDir& dir, const std::string& zel) {
         // The script's '\\\\' becomes one backslash in the item name, so the second item cleans
         // to the same path as a/b.txt.
         std::string out;
         EXPECT_EQ(extractToOut(dir, zel, &out), 1) << out;
         EXPECT_NE(out.find("lands on the same path as item 1"), std::string::npos) << out;
         // The first item's file stays as it was written; the clashing item does not overwrite it.
         EXPECT_EQ(readFile(dir / "out/a/b.txt"), "one");
       }},
      {"a name with a control character says so",
       "import zipfile\n"
       "with zipfile.ZipFile('arch.zip', 'w') as z:\n"
       "    z.writestr('bad\\x01name.txt', b'x')\n",
       true,
       [](const TempDir& dir, const std::string& zel) {
         std::string out;
         EXPECT_EQ(extractToOut(dir, zel, &out), 1) << out;
         EXPECT_NE(out.find("control characters"), std::string::npos) << out;
       }},
      {"a worker thread the system refuses leaves fewer workers, not a crash",
       "import os\n"
       "os.makedirs('src')\n"
       "for i in range(300):\n"
       "    open('src/f%03d.txt' % i, 'w').write('line %d\\n' % i * (i + 1))\n",
       true,
       [](const TempDir& dir, const std::string& zel) {
         // As an unprivileged user allowed three tasks in all, the tool gets
         // two threads of the 64 it asks for. Root ignores the limit.
         if (geteuid() != 0 || !sh("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null")) {
           std::printf("skipped (needs root and setpriv to run as nobody under a task limit)\n");
           return;
         }
         // The folder is opened to everyone so that uid 65534 can write out.zip there.
         chmod(dir.path().c_str(), 0777);
         std::string out;
         // The tool path is passed to bash -c as $0, and exec runs it under the process limit set
         // by ulimit -u 3.
         const int rc = runIn(dir,
                              "ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups "
                              "bash -c 'ulimit -u 3 && exec \"$0\" zip create --new --threads 64 out.zip -r src' '" +
                                  zel + "'",
                              &out);
         ASSERT_EQ(rc, 0) << out;
         // testzip returns None only when every item reads back with its CRC-32. The archive must
         // also hold exactly 301 names.
         EXPECT_TRUE(sh("cd '" + dir.path() +
                        "' && python3 -c \"import zipfile,sys; z=zipfile.ZipFile('out.zip'); "
                        "sys.exit(z.testzip() is not None or len(z.namelist()) != 301)\""))
             << "the archive made with fewer workers is not whole";
       }},
      {"a folder swapped for a link during extraction passes no mode on",
       folderItem("d/", "0o40555") + "    z.writestr('e.txt', b'e')\n", false,
       [](const TempDir& dir, const std::string&) {
         fs::create_directory(dir / "outside");
         // outside gets a known mode so that any mode passed through the link would show.
         chmod((dir / "outside").c_str(), 0750);
         fs::create_directory(dir / "out");
         HZIP hz = openFile(dir / "arch.zip");
         ASSERT_NE(hz, nullptr);
         SetUnzipBaseDir(hz, u16(dir / "out").c_str());
         // Unix modes must be turned on here for the folder's 0555 to be applied at all.
         SetUnzipUnixModes(hz, true);
         U16 names[3] = {u16("d/"), u16("f.txt"), u16("e.txt")};
         UNZIPITEM items[3] = {{0, names[0].c_str(), 0}, {1, names[1].c_str(), 0}, {2, names[2].c_str(), 0}};
         struct Swap {
           std::string root;
           bool done = false;
         } swap{dir.path()};
         // The callback acts only on item 0, the folder d/, and only once. It moves the real
         // folder to d.real and puts a link to outside at d.
         auto swapAfterFolder = [](void* context, const UNZIPITEM* item) {
           auto* s = static_cast<Swap*>(context);
           if (item->index == 0 && !s->done) {
             s->done = true;
             fs::rename(s->root + "/out/d", s->root + "/out/d.real");
             fs::create_directory_symlink(s->root + "/outside", s->root + "/out/d");
           }
           return 0;
         };
         UnzipItems(hz, items, 3, 2, swapAfterFolder, &swap);
         CloseZipU(hz);
         EXPECT_TRUE(swap.done);
         // The folder's mode must not follow the link to outside.
         EXPECT_EQ(modeOf(dir / "outside"), 0750u);
         // The deferred 0555 still reaches the folder the run made, now named d.real.
         EXPECT_EQ(modeOf(dir / "out/d.real"), 0555u);
         EXPECT_EQ(readFile(dir / "out/e.txt"), "e");
         chmod((dir / "out/d.real").c_str(), 0755);
       }},
  };
  const std::string zel = zelTool();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows that need the tool are skipped one by one with printf, because GTEST_SKIP would end the
    // whole test and the remaining rows with it.
    if (row.tool && zel.empty()) {
      std::printf("skipped (the zel tool is not built): %s\n", row.what);
      continue;
    }
    TempDir dir;
    // The quoted 'PY' delimiter stops the shell from expanding $ or backslashes in the script.
    // python3 - reads the script from standard input.
    ASSERT_TRUE(sh("cd '" + dir.path() + "' && python3 - <<'PY'\n" + row.python + "PY\n")) << row.python;
    row.check(dir, zel);
  }
}

#endif  // _WIN32
