// Everything the writer makes reads back identically: names, content, sizes,
// attributes and the three times, from a file, from memory and from a pipe
// (data descriptors), with and without a password.
#include <gtest/gtest.h>


#include <zelUtil/zip/ZipWriter.h>

#include "common/time/filetime.h"
#include "os/file.h"
#include "reader_support.h"
#include "support/handles.h"

using namespace readertest;

namespace {

// Times are Unix seconds. readOnly is passed to createFile and must come back as an extracted file
// with no write bits.
struct SourceFile {
  std::string name;  // item name, also the path under the source folder
  std::string data;
  std::int64_t mtime, atime;
  bool readOnly;
};

std::vector<SourceFile> sourceFiles() {
  return {
      {"plain.txt", "plain text\n", 1500000000, 1500000100, false},
      {"big/data.bin", sampleBytes(300000, 11), 1600000000, 1600000200, false},
      {"big/packed.gz", sampleBytes(5000, 12), 1400000000, 1400000300, false},  // stored by extension
      {"empty.txt", "", 1300000000, 1300000400, false},
      {"ro.txt", "read only\n", 1200000000, 1200000500, true},
      {".hidden", "dot file\n", 1100000000, 1100000600, false},
      {"名字/文件.txt", "non-ASCII name\n", 1000000000, 1000000700, false},
  };
}

// Times are set through the open descriptor after the data is written, since the write itself
// would move the modification time. A failed create ends only this helper, through ASSERT_GE.
void makeSources(const std::string& root, const std::vector<SourceFile>& files) {
  for (const SourceFile& f : files) {
    const std::string path = root + "/" + f.name;
    fs::create_directories(fs::u8path(path).parent_path());
    const int fd = zel::os::createFile(path, f.readOnly);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(zel::os::writeFile(fd, f.data.data(), f.data.size()), f.data.size());
    EXPECT_TRUE(zel::os::setFileTimes(fd, zel::os::WallTime{f.atime, 0}, zel::os::WallTime{f.mtime, 0}));
    zel::os::closeFile(fd);
  }
}

// The attributes and times the writer takes from a file, as the platform
// reports them.
zel::os::FileInfo infoOf(const std::string& path) {
  zel::os::FileInfo info;
  const int fd = zel::os::openUnlocked(path);
  EXPECT_TRUE(zel::os::getFileInfo(fd, path, info)) << path;
  zel::os::closeFile(fd);
  return info;
}

class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, FileArchiveReadsBackIdentically) {
  // An empty parameter means no password, so CreateZip and OpenZip get nullptr.
  const char* password = GetParam()[0] == '\0' ? nullptr : GetParam();
  TempDir dir;
  const std::vector<SourceFile> files = sourceFiles();
  makeSources(dir / "src", files);
  // Attributes and creation times are read before archiving, as the writer sees them, and compared
  // item by item below.
  std::vector<zel::os::FileInfo> infos;
  for (const SourceFile& f : files) infos.push_back(infoOf(dir / "src/" + f.name));

  HZIP w = CreateZip(u16(dir / "rt.zip").c_str(), password);
  ASSERT_NE(w, nullptr);
  for (const SourceFile& f : files) {
    ASSERT_EQ(ZipAdd(w, u16(f.name).c_str(), u16(dir / "src/" + f.name).c_str()), ZIPRES_SUCCESS) << f.name;
  }
  // The folder is added last, so it sits at index files.size() and the count read at -1 is
  // files.size() + 1.
  ASSERT_EQ(ZipAddFolder(w, u16("folder").c_str()), ZIPRES_SUCCESS);
  ASSERT_EQ(CloseZipZ(w), ZIPRES_SUCCESS);
  // Reading a file may move its access time (relatime), so the archive may
  // hold the time set here or the one the file has after the writer read it.
  std::vector<std::int64_t> atimes;
  for (const SourceFile& f : files) atimes.push_back(infoOf(dir / "src/" + f.name).accessTime.seconds);

  std::vector<std::int64_t> archivedAtimes;
  HZIP hz = openFile(dir / "rt.zip", password);
  ASSERT_NE(hz, nullptr);
  ZIPENTRY e;
  // Index -1 fills e.index with the number of items rather than the data of one item.
  ASSERT_EQ(GetZipItem(hz, -1, &e), ZIPRES_SUCCESS);
  ASSERT_EQ(e.index, static_cast<int>(files.size()) + 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    SCOPED_TRACE(f.name);
    ASSERT_EQ(GetZipItem(hz, static_cast<int>(i), &e), ZIPRES_SUCCESS);
    EXPECT_EQ(u8(e.name), f.name);
    EXPECT_EQ(e.uncompressedSize, f.data.size());
    EXPECT_EQ(e.attributes, infos[i].attributes);
    EXPECT_EQ(unixOf(e.writeTime), f.mtime);
    const std::int64_t accessed = unixOf(e.accessTime);
    // The archived access time is kept so that the extracted file can be checked against the very
    // value the archive holds.
    EXPECT_TRUE(accessed == f.atime || accessed == atimes[i]) << accessed;
    archivedAtimes.push_back(accessed);
    // The expected creation time is the platform's value converted to a FILETIME and back to Unix
    // seconds with the project's helpers.
    EXPECT_EQ(unixOf(e.creationTime), zel::filetime::fileTimeToUnix(zel::filetime::fileTimeOf(infos[i].creationTime)));
  }
  ASSERT_EQ(GetZipItem(hz, static_cast<int>(files.size()), &e), ZIPRES_SUCCESS);
  EXPECT_EQ(u8(e.name), "folder/");
  // 0x10 is the directory attribute bit. Other bits may be set too, so only it is masked.
  EXPECT_EQ(e.attributes & 0x10u, 0x10u);

  // extractAll names each output by the item's listed name, so files land under out with their
  // source paths, including the non-ASCII folder.
  ASSERT_EQ(extractAll(hz, dir / "out"), ZIPRES_SUCCESS);
  CloseZipU(hz);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    SCOPED_TRACE(f.name);
    const std::string path = dir / "out/" + f.name;
    const zel::os::FileInfo st = infoOf(path);
    EXPECT_EQ(st.writeTime.seconds, f.mtime);
    EXPECT_EQ(st.accessTime.seconds, archivedAtimes[i]);
    EXPECT_TRUE(readFile(path) == f.data);
    // 0222 masks the write bits for owner, group and others. Only the read-only source must come
    // out with none of them.
    EXPECT_EQ((st.unixMode & 0222) == 0, f.readOnly);
  }
  EXPECT_TRUE(fs::is_directory(dir / "out/folder"));
}

// The empty string runs the test without a password. The name generator is needed because "pass
// word" has a space, which gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Passwords, RoundTrip, ::testing::Values("", "pass word"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '\0' ? "plain" : "encrypted");
                         });

// A pipe cannot be patched, so the writer appends data descriptors and keys
// the encryption check on the DOS time; memory archives are read in place.
TEST(RoundTripStreams, PipeAndMemoryArchives) {
  const std::string data = sampleBytes(100000, 21);
  for (const char* password : {static_cast<const char*>(nullptr), "pipe pw"}) {
    SCOPED_TRACE(password == nullptr ? "plain" : "encrypted");
    zeltest::PipeSink sink;
    HZIP w = CreateZipHandle(sink.handle(), password);
    ASSERT_NE(w, nullptr);
    std::string copy = data;
    // The second item takes only the first 1000 bytes, under a .zip name, which the writer stores
    // rather than deflates (method 0 in the test below).
    EXPECT_EQ(ZipAdd(w, u16("a.bin").c_str(), copy.data(), static_cast<unsigned int>(copy.size())), ZIPRES_SUCCESS);
    EXPECT_EQ(ZipAdd(w, u16("b.zip").c_str(), copy.data(), 1000u), ZIPRES_SUCCESS);
    EXPECT_EQ(CloseZipZ(w), ZIPRES_SUCCESS);
    std::string archive = sink.finish();

    HZIP hz = OpenZip(archive.data(), static_cast<unsigned int>(archive.size()), password);
    ASSERT_NE(hz, nullptr);
    std::string got(data.size(), '\0');
    EXPECT_EQ(UnzipItem(hz, 0, got.data(), static_cast<unsigned int>(got.size())), ZIPRES_SUCCESS);
    EXPECT_TRUE(got == data);
    // got keeps its earlier content beyond the 1000 bytes item 1 writes, so only that prefix is
    // compared.
    EXPECT_EQ(UnzipItem(hz, 1, got.data(), static_cast<unsigned int>(got.size())), ZIPRES_SUCCESS);
    EXPECT_TRUE(got.compare(0, 1000, data, 0, 1000) == 0);
    CloseZipU(hz);
  }

  std::string block(200000, '\0');
  HZIP w = CreateZip(block.data(), static_cast<unsigned int>(block.size()), "mem");
  ASSERT_NE(w, nullptr);
  std::string copy = data;
  ASSERT_EQ(ZipAdd(w, u16("m.txt").c_str(), copy.data(), static_cast<unsigned int>(copy.size())), ZIPRES_SUCCESS);
  void* mem = nullptr;
  unsigned long len = 0;
  // ZipGetMemory gives the archive bytes without closing the writer. The reader opened on them is
  // closed before the writer.
  ASSERT_EQ(ZipGetMemory(w, &mem, &len), ZIPRES_SUCCESS);
  HZIP hz = OpenZip(mem, static_cast<unsigned int>(len), "mem");
  ASSERT_NE(hz, nullptr);
  std::string got(data.size(), '\0');
  EXPECT_EQ(UnzipItem(hz, 0, got.data(), static_cast<unsigned int>(got.size())), ZIPRES_SUCCESS);
  EXPECT_TRUE(got == data);
  CloseZipU(hz);
  CloseZipZ(w);
}

TEST(RoundTripStreams, MethodAndEncryptionAreReported) {
  const std::string data = sampleBytes(5000, 7);
  std::string block(100000, '\0');
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    SCOPED_TRACE(password == nullptr ? "plain" : "encrypted");
    HZIP w = CreateZip(block.data(), static_cast<unsigned int>(block.size()), password);
    ASSERT_NE(w, nullptr);
    std::string copy = data;
    ASSERT_EQ(ZipAdd(w, u16("packed.txt").c_str(), copy.data(), static_cast<unsigned int>(copy.size())), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipAdd(w, u16("inner.zip").c_str(), copy.data(), static_cast<unsigned int>(copy.size())), ZIPRES_SUCCESS);
    ASSERT_EQ(ZipAddFolder(w, u16("dir").c_str()), ZIPRES_SUCCESS);
    void* mem = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(ZipGetMemory(w, &mem, &len), ZIPRES_SUCCESS);
    HZIP hz = OpenZip(mem, static_cast<unsigned int>(len), password);
    ASSERT_NE(hz, nullptr);
    const struct {
      int index, method;
      bool encrypted;
    } expected[] = {{0, 8, password != nullptr}, {1, 0, password != nullptr}, {2, 0, false}};
    for (const auto& e : expected) {
      // The outputs start at values opposite to the expected ones, so a call that leaves them
      // untouched fails.
      int method = -1;
      bool encrypted = !e.encrypted;
      EXPECT_EQ(GetZipItemMethod(hz, e.index, &method, &encrypted), ZIPRES_SUCCESS);
      EXPECT_EQ(method, e.method) << e.index;
      EXPECT_EQ(encrypted, e.encrypted) << e.index;
    }
    // Index 3 is past the three items. A writer handle is refused as mixed mode, and a null handle
    // as bad arguments.
    EXPECT_EQ(GetZipItemMethod(hz, 3, nullptr, nullptr), ZIPRES_BAD_ARGUMENTS);
    EXPECT_EQ(GetZipItemMethod(w, 0, nullptr, nullptr), ZIPRES_MIXED_MODE);
    EXPECT_EQ(GetZipItemMethod(nullptr, 0, nullptr, nullptr), ZIPRES_BAD_ARGUMENTS);
    CloseZipU(hz);
    CloseZipZ(w);
  }
}

}  // namespace
