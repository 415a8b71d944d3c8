// Archives made by other archivers (Info-ZIP zip, Python's zipfile, 7-Zip)
// are listed and extracted exactly: content, folders, times and read-only
// attributes, with and without traditional encryption.
#include <gtest/gtest.h>

#include "reader_support.h"

#ifndef _WIN32
#include <utime.h>
#endif

using namespace readertest;

namespace {

// 2021-03-04 05:06:08 UTC: an even second, so DOS times keep it exactly.
constexpr std::int64_t kStamp = 1614834368;

// The tree every peer archives: text, compressible binary data, an empty file,
// a read-only file, nested and empty folders.
void makeTree(const std::string& root) {
  writeFile(root + "/a.txt", "hello, archive\n");
  writeFile(root + "/data.bin", sampleBytes(200000, 7));
  writeFile(root + "/empty.txt", "");
  writeFile(root + "/ro.txt", "read only\n");
  writeFile(root + "/sub/dir/deep.txt", sampleBytes(40000, 9));
  fs::create_directories(root + "/sub/emptydir");
#ifndef _WIN32  // the peers are run on Linux only
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    const utimbuf t{kStamp, kStamp};
    utime(f.path().c_str(), &t);
  }
  chmod((root + "/ro.txt").c_str(), 0444);
#endif
}

struct PeerCase {
  const char* label;
  const char* tool;
  const char* command;  // run in the source folder; ARCHIVE is the output
  const char* password;
  bool exactTimes;  // the peer stores an extended-timestamp block
};
// Test listings show the case by its label, not as raw bytes.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.label; }

const char* const kPythonScript = R"(
import os, sys, zipfile
method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[1], 'w', method) as z:
    for root, dirs, files in sorted(os.walk('.')):
        for d in sorted(dirs):
            z.write(os.path.join(root, d))
        for f in sorted(files):
            z.write(os.path.join(root, f))
)";

class PeerArchive : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchive, ListsAndExtractsExactly) {
  const PeerCase& c = GetParam();
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  TempDir dir;
  const std::string src = dir / "src", out = dir / "out", archive = dir / "t.zip";
  makeTree(src);
  writeFile(dir / "peer.py", kPythonScript);
  std::string cmd = c.command;
  cmd.replace(cmd.find("ARCHIVE"), 7, "'" + archive + "'");
  if (cmd.find("SCRIPT") != std::string::npos) cmd.replace(cmd.find("SCRIPT"), 6, "'" + (dir / "peer.py") + "'");
  ASSERT_TRUE(sh("cd '" + src + "' && " + cmd + " >/dev/null"));

  HZIP hz = openFile(archive, c.password);
  ASSERT_NE(hz, nullptr);
  ASSERT_EQ(extractAll(hz, out), ZIPRES_SUCCESS);

  // Listing: sizes as stored, the read-only bit, folders flagged.
  ZIPENTRY e;
  int index = -1;
  ASSERT_EQ(FindZipItem(hz, u16("sub/dir/deep.txt").c_str(), false, &index, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.uncompressedSize, 40000u);
  EXPECT_EQ(e.attributes & 0x10u, 0u);
  ASSERT_EQ(FindZipItem(hz, u16("ro.txt").c_str(), false, &index, &e), ZIPRES_SUCCESS);
  EXPECT_EQ(e.attributes & 0x01u, 0x01u);
  EXPECT_EQ(CloseZipU(hz), ZIPRES_SUCCESS);

  EXPECT_EQ(filesUnder(out), filesUnder(src));
  for (const std::string& f : filesUnder(src)) {
    EXPECT_EQ(readFile(out + "/" + f), readFile(src + "/" + f)) << f;
    struct stat st;
    ASSERT_EQ(stat((out + "/" + f).c_str(), &st), 0);
    if (c.exactTimes) {
      EXPECT_EQ(st.st_mtime, kStamp) << f;
    } else {
      EXPECT_LE(std::llabs(static_cast<long long>(st.st_mtime - kStamp)), 2) << f;
    }
  }
  EXPECT_TRUE(fs::is_directory(out + "/sub/emptydir"));
  struct stat ro;
  ASSERT_EQ(stat((out + "/ro.txt").c_str(), &ro), 0);
  EXPECT_EQ(ro.st_mode & 0222, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerArchive,
    ::testing::Values(PeerCase{"zip", "zip", "zip -qr ARCHIVE .", nullptr, true},
                      PeerCase{"zip_encrypted", "zip", "zip -qr -P s3cret ARCHIVE .", "s3cret", true},
                      PeerCase{"python_stored", "python3", "python3 SCRIPT ARCHIVE stored", nullptr, false},
                      PeerCase{"python_deflated", "python3", "python3 SCRIPT ARCHIVE deflated", nullptr, false},
                      PeerCase{"sevenzip", "7z", "7z a -tzip ARCHIVE .", nullptr, false},
                      PeerCase{"sevenzip_encrypted", "7z", "7z a -tzip -mem=ZipCrypto -ps3cret ARCHIVE .",
                               "s3cret", false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

// A wrong or missing password never yields success: the check byte catches
// most, and the CRC-32 the rare one that passes it.
TEST(PeerArchive, WrongPasswordIsRefused) {
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  writeFile(dir / "src/secret.txt", sampleBytes(5000, 3));
  ASSERT_TRUE(sh("cd '" + dir / "src" + "' && zip -q -P right ../e.zip secret.txt"));
  for (const char* pw : {"wrong", "", static_cast<const char*>(nullptr)}) {
    HZIP hz = openFile(dir / "e.zip", pw);
    ASSERT_NE(hz, nullptr);
    char buf[8192];
    unsigned long r = ZIPRES_MORE_DATA;
    while (r == ZIPRES_MORE_DATA) r = UnzipItem(hz, 0, buf, sizeof buf);
    EXPECT_TRUE(r == ZIPRES_PASSWORD || r == ZIPRES_CORRUPT || r == ZIPRES_FLATE) << std::hex << r;
    EXPECT_EQ(UnzipItem(hz, 0, u16(dir / "out.txt").c_str()) == ZIPRES_SUCCESS, false);
    CloseZipU(hz);
  }
}

}  // namespace
