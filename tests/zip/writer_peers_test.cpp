// Archives of every kind the writer makes, checked by independent readers:
// Info-ZIP unzip (-t), Python's zipfile (every item read back and compared,
// ZipCrypto included) and 7-Zip (7z t).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipWriter.h>

#include "support/handles.h"
#include "writer_support.h"

using namespace zipwtest;

namespace {

// Reads the archive with zipfile and compares names (in order) and contents
// with the manifest: lines of "UTF-8 name<TAB>file with the expected bytes".
const char* const kPythonCheck = R"PY(
import sys, zipfile
arc, pw, manifest = sys.argv[1], sys.argv[2], sys.argv[3]
expected = [line.rstrip('\n').split('\t') for line in open(manifest, encoding='utf-8')]
with zipfile.ZipFile(arc) as z:
    if pw:
        z.setpassword(pw.encode())
    infos = z.infolist()
    names = [i.filename.encode('cp437').decode('utf-8') for i in infos]
    want = [e[0] for e in expected]
    if names != want:
        sys.exit('names %r != %r' % (names, want))
    for info, (name, path) in zip(infos, expected):
        data = z.read(info)
        if data != open(path, 'rb').read():
            sys.exit('content of %s differs' % name)
print('ok')
)PY";

// One item a peer must read back: the UTF-16 name handed to the writer, the name bytes expected in
// the archive (backslashes become '/', folders end in '/'), and the exact content.
struct Expected {
  std::u16string name;    // as given to the writer
  std::string utf8Name;   // as stored
  std::string content;
};

// Adds a mix of items through every source kind. pipedSources selects
// whether an unseekable source is included (it may not be stored on an
// unseekable output, so its name asks for deflation).
std::vector<Expected> addItems(HZIP hz, const TempDir& dir, const std::string& tag) {
  std::vector<Expected> items;
  // Appends in call order, which must match the order of the ZipAdd calls, because the Python
  // check compares the names list in order.
  auto expect = [&](const std::u16string& name, const std::string& utf8, const std::string& content) {
    items.push_back({name, utf8, content});
  };
  const std::string text = sampleData(300000, 3);
  const std::string packed = sampleData(20000, 4);

  // The buffer API takes a non-const char*, hence the const_cast; the content comes from memory,
  // not from a file.
  EXPECT_EQ(ZipAdd(hz, W(u"text.txt"), const_cast<char*>(text.data()), static_cast<unsigned>(text.size())),
            ZIPRES_SUCCESS);
  expect(u"text.txt", "text.txt", text);
  EXPECT_EQ(ZipAdd(hz, W(u"inner.zip"), const_cast<char*>(packed.data()), static_cast<unsigned>(packed.size())),
            ZIPRES_SUCCESS);
  expect(u"inner.zip", "inner.zip", packed);
  EXPECT_EQ(ZipAddFolder(hz, W(u"docs")), ZIPRES_SUCCESS);
  // A folder is stored with a trailing slash and no data, so its expected content is empty.
  expect(u"docs", "docs/", "");
  EXPECT_EQ(ZipAdd(hz, W(u"sub\\a.txt"), const_cast<char*>("backslash"), 9), ZIPRES_SUCCESS);
  // The backslash separator in the given name must come out as '/' in the stored name.
  expect(u"sub\\a.txt", "sub/a.txt", "backslash");
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87 content";
  EXPECT_EQ(ZipAdd(hz, W(u"中文\\文件.txt"), const_cast<char*>(chinese.data()), static_cast<unsigned>(chinese.size())),
            ZIPRES_SUCCESS);
  // Expected stored name is the UTF-8 form of the UTF-16 name with its backslash turned into '/'.
  expect(u"中文\\文件.txt", "\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", chinese);

  // A named file, an empty named file and a seekable handle.
  const std::string file = dir.file(tag + "-src.bin");
  const std::string fileData = sampleData(50000, 5);
  writeAll(file, fileData);
  const std::u16string file16 = U(file);
  EXPECT_EQ(ZipAdd(hz, W(u"from/file.bin"), W(file16.c_str())), ZIPRES_SUCCESS);
  expect(u"from/file.bin", "from/file.bin", fileData);
  const std::string empty = dir.file(tag + "-empty");
  writeAll(empty, "");
  const std::u16string empty16 = U(empty);
  EXPECT_EQ(ZipAdd(hz, W(u"empty.txt"), W(empty16.c_str())), ZIPRES_SUCCESS);
  expect(u"empty.txt", "empty.txt", "");
  void* const fd = zeltest::openHandle(file, zeltest::Access::kRead);
  // The handle is left at offset 123, yet the expected content below is all of fileData, so the
  // writer must read from the start rather than from the current position.
  zeltest::seekHandle(fd, 123);  // the whole file is archived regardless
  EXPECT_EQ(ZipAddHandle(hz, W(u"handle.bin"), fd), ZIPRES_SUCCESS);
  // Closing right after ZipAddHandle returns means the writer has to be done reading the handle by
  // then.
  zeltest::closeHandle(fd);
  expect(u"handle.bin", "handle.bin", fileData);

  // An unseekable source of unknown size.
  {
    // The pipe is scoped so it is gone once the add returns; the archived bytes must still equal
    // fileData.
    zeltest::PipeSource in(fileData);
    EXPECT_EQ(ZipAddHandle(hz, W(u"pipe.dat"), in.handle()), ZIPRES_SUCCESS);
  }
  expect(u"pipe.dat", "pipe.dat", fileData);
  return items;
}

// An archive already written to disk at path, with the items it should hold in order.
struct Built {
  std::string path;
  std::vector<Expected> items;
};

using Builder = std::function<Built(const TempDir&, const char* password)>;

// Writes the archive straight to a named file.
Built buildFile(const TempDir& dir, const char* password) {
  Built b{dir.file("file.zip"), {}};
  const std::u16string p16 = U(b.path);
  HZIP hz = CreateZip(W(p16.c_str()), password);
  EXPECT_NE(hz, nullptr);
  b.items = addItems(hz, dir, "file");
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return b;
}

// With shared false the writer fills a caller block of 1 << 20 = 1048576 bytes; with shared true
// it gets nullptr plus the same cap instead of a block.
Built buildMemory(const TempDir& dir, const char* password, bool shared) {
  Built b{dir.file(shared ? "shared.zip" : "memory.zip"), {}};
  const unsigned cap = 1 << 20;
  std::vector<char> block(shared ? 0 : cap);
  HZIP hz = CreateZip(shared ? nullptr : block.data(), cap, password);
  EXPECT_NE(hz, nullptr);
  b.items = addItems(hz, dir, shared ? "shared" : "memory");
  void* p = nullptr;
  unsigned long len = 0;
  // The archive bytes are fetched and copied to disk while the handle is still open, before
  // CloseZipZ.
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  writeAll(b.path, std::string(static_cast<char*>(p), len));
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return b;
}

Built buildAtOffset(const TempDir& dir, const char* password) {
  Built b{dir.file("offset.zip"), {}};
  // 1000 filler bytes come first, so the archive starts at offset 1000 of the file and peers must
  // cope with that prefix.
  writeAll(b.path, std::string(1000, '#'));
  void* const fd = zeltest::openHandle(b.path, zeltest::Access::kWrite);
  zeltest::seekHandle(fd, 0, true);
  HZIP hz = CreateZipHandle(fd, password);
  EXPECT_NE(hz, nullptr);
  b.items = addItems(hz, dir, "offset");
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  zeltest::closeHandle(fd);
  return b;
}

Built buildPiped(const TempDir& dir, const char* password) {
  Built b{dir.file("piped.zip"), {}};
  zeltest::PipeSink sink;
  // The output is a pipe, so the writer cannot seek back; the bytes only reach disk through
  // sink.finish() after the close.
  HZIP hz = CreateZipHandle(sink.handle(), password);
  EXPECT_NE(hz, nullptr);
  b.items = addItems(hz, dir, "piped");
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  writeAll(b.path, sink.finish());
  return b;
}

// Runs whichever of unzip, 7z and python3 are installed; a missing peer is skipped silently, so
// with none present this checks nothing.
void checkWithPeers(const TempDir& dir, const Built& b, const char* password) {
  const std::string pw = password ? password : "";
  std::string out;
  if (havePeer("unzip")) {
    // -P is passed only when there is a password; -t tests every entry and exits non-zero on any
    // error.
    EXPECT_EQ(run("unzip -t " + (pw.empty() ? "" : "-P " + pw + " ") + "'" + b.path + "'", &out), 0) << out;
  }
  if (havePeer("7z")) {
    // 7z always gets -p, empty when there is no password, and stdin from /dev/null so it cannot
    // sit waiting for a password prompt.
    EXPECT_EQ(run("7z t -p'" + pw + "' '" + b.path + "' </dev/null", &out), 0) << out;
  }
  if (havePeer("python3")) {
    const std::string script = dir.file("check.py");
    writeAll(script, kPythonCheck);
    std::string manifest;
    for (std::size_t i = 0; i < b.items.size(); ++i) {
      // Each expected content goes to its own file, and the manifest pairs it with the stored
      // UTF-8 name by a tab.
      const std::string expectedFile = dir.file("expected-" + std::to_string(i));
      writeAll(expectedFile, b.items[i].content);
      manifest += b.items[i].utf8Name + "\t" + expectedFile + "\n";
    }
    writeAll(dir.file("manifest"), manifest);
    // The script turns each name back from cp437 to UTF-8, so both flagged and unflagged names are
    // compared as raw bytes; exit status 0 only after every name and content matched.
    EXPECT_EQ(run("python3 '" + script + "' '" + b.path + "' '" + pw + "' '" + dir.file("manifest") + "'", &out), 0)
        << out;
  }
}

TEST(ZipWriterPeers, EveryKindOfArchiveReadsBackIdentically) {
  struct Kind {
    const char* label;
    Builder build;
  };
  const Kind kinds[] = {
      {"file", buildFile},
      {"memory", [](const TempDir& d, const char* pw) { return buildMemory(d, pw, false); }},
      {"shared block", [](const TempDir& d, const char* pw) { return buildMemory(d, pw, true); }},
      {"handle at offset 1000", buildAtOffset},
      {"unseekable output", buildPiped},
  };
  // Ten archives in all: each of the five kinds, once plain and once with ZipCrypto.
  for (const char* password : {static_cast<const char*>(nullptr), "s3cret"}) {
    for (const Kind& k : kinds) {
      // Labels any failure with the kind and whether it was encrypted.
      SCOPED_TRACE(std::string(k.label) + (password ? ", encrypted" : ""));
      // A fresh directory per archive, so files from one build never meet another's.
      TempDir dir;
      const Built b = k.build(dir, password);
      checkWithPeers(dir, b, password);
    }
  }
}

TEST(ZipWriterPeers, WrongPasswordIsRejectedByPeers) {
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("unzip")) GTEST_SKIP() << "unzip missing";
  TempDir dir;
  const Built b = buildFile(dir, "right");
  // unzip must exit non-zero when the password does not match.
  EXPECT_NE(run("unzip -t -P wrong '" + b.path + "'"), 0);
}

}  // namespace

namespace {

// Names beyond ASCII with bit 11 set read back as written in every peer,
// without guessing a code page; ASCII names carry no flag and read the same.
TEST(ZipWriterPeers, FlaggedUtf8NamesReadRightInPeers) {
  TempDir dir;
  const std::string path = dir.file("names.zip");
  const std::u16string path16 = U(path);
  HZIP hz = CreateZip(W(path16.c_str()), nullptr);
  ASSERT_NE(hz, nullptr);
  // The flag is set before any item is added so every name below is written under it.
  ASSERT_EQ(ZipSetUtf8Flag(hz, true), ZIPRES_SUCCESS);
  const char16_t* names[] = {u"中文.txt", u"目录/文件.txt", u"plain.txt", u"café €.txt"};
  const char* utf8[] = {"中文.txt", "目录/文件.txt", "plain.txt", "café €.txt"};
  char data[] = "hello";
  for (const char16_t* n : names) ASSERT_EQ(ZipAdd(hz, W(n), data, 5), ZIPRES_SUCCESS);
  ASSERT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  // Expected listing: one name per line, in add order.
  std::string want;
  for (const char* n : utf8) want += std::string(n) + "\n";

  std::string out;
  if (havePeer("python3")) {
    // Writes the names as UTF-8 bytes to stdout.buffer, so the output does not depend on the
    // terminal encoding.
    EXPECT_EQ(run("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "sys.stdout.buffer.write(\"\".join(n+\"\\n\" for n in z.namelist()).encode())' '" + path + "'",
                  &out),
              0);
    EXPECT_EQ(out, want);
  }
  if (havePeer("unzip")) {
    // -Z1 lists bare names one per line; the UTF-8 locale keeps unzip from rewriting non-ASCII
    // bytes.
    EXPECT_EQ(run("LC_ALL=C.UTF-8 unzip -Z1 '" + path + "'", &out), 0);
    EXPECT_EQ(out, want);
  }
  if (havePeer("7z")) {
    // -slt prints a "Path = " line for the archive itself before the entries, which tail +2 drops.
    EXPECT_EQ(run("LC_ALL=C.UTF-8 7z l -slt '" + path + "' | sed -n 's/^Path = //p' | tail -n +2", &out), 0);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
