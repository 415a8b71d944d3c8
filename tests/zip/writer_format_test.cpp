// Byte-level checks of what the writer emits: flags per output and item
// kind, sizes, data descriptors, timestamp blocks, folder entries, the end
// record, names, memory capacity and the error paths of the add sequence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <string>
#include <vector>

#include <zelUtil/zip/ZipWriter.h>

#include "support/handles.h"
#include "writer_support.h"
#include "zip/ZipCrypt.h"
#include "zip/ZipHandleImpl.h"

using namespace zipwtest;
using zeltest::Access;
using zeltest::kNoHandle;

namespace {

// Builds an archive in memory (capacity cap) through fill, and returns its bytes.
template <typename Fill>
std::string memoryArchive(const char* password, Fill fill, unsigned cap = 1 << 20) {
  // The archive is built in the caller's block. ZipGetMemory must hand back that same pointer, and
  // the bytes are copied out before CloseZipZ.
  std::vector<char> block(cap);
  HZIP hz = CreateZip(block.data(), cap, password);
  EXPECT_NE(hz, nullptr);
  fill(hz);
  void* p = nullptr;
  unsigned long len = 0;
  // ZipGetMemory finishes the archive, writing the central directory and end record, before it
  // reports len.
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  EXPECT_EQ(p, block.data());
  std::string bytes(block.data(), len);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return bytes;
}

// Writes an archive through a pipe (an unseekable output) and returns its bytes.
template <typename Fill>
std::string pipedArchive(const char* password, Fill fill) {
  // PipeSink gives the writer an unseekable handle, so headers can never be patched after the data
  // is written.
  zeltest::PipeSink sink;
  EXPECT_NE(sink.handle(), kNoHandle);
  HZIP hz = CreateZipHandle(sink.handle(), password);
  EXPECT_NE(hz, nullptr);
  fill(hz);
  // The writer is closed before finish(), so the end record is already in the pipe when the bytes
  // are collected.
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  return sink.finish();
}

TEST(ZipWriterFormat, EmptyArchiveIsOnlyTheEndRecord) {
  TempDir dir;
  const std::u16string name = U(dir.file("empty.zip"));
  HZIP hz = CreateZip(W(name.c_str()), nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  // The signature is followed by 18 zero bytes: no entries, a directory of size 0 at offset 0, and
  // no comment.
  const std::string expected("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  EXPECT_EQ(readAll(dir.file("empty.zip")), expected);
}

TEST(ZipWriterFormat, HandleAtAnOffsetWritesAbsoluteOffsets) {
  TempDir dir;
  const std::string path = dir.file("prefixed.zip");
  writeAll(path, std::string(1000, 'P'));
  void* const fd = zeltest::openHandle(path, Access::kReadWrite);
  ASSERT_NE(fd, kNoHandle);
  zeltest::seekHandle(fd, 0, true);
  HZIP hz = CreateZipHandle(fd, nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  std::string b = readAll(path);
  // The archive follows the 1000-byte prefix: 1000 + 22 bytes.
  ASSERT_EQ(b.size(), 1022u);
  EXPECT_EQ(le32(b, 1000), 0x06054B50u);
  // Offset 1016 is the directory-offset field of the end record (1000 + 16). It counts the prefix:
  // with no entries the directory starts at 1000, where the end record itself begins.
  EXPECT_EQ(le32(b, 1016), 1000u);

  // With an item, the local header offset counts the prefix as well.
  zeltest::seekHandle(fd, 1000);
  // Truncating to 1000 drops the first end record, so the second archive again starts right after
  // the prefix.
  zeltest::resizeHandle(fd, 1000);
  hz = CreateZipHandle(fd, nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "hello";
  EXPECT_EQ(ZipAdd(hz, W(u"a.txt"), data, 5), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  zeltest::closeHandle(fd);
  b = readAll(path);
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].offset, 1000u);
  EXPECT_EQ(parseLocal(b, 1000).name, "a.txt");
}

TEST(ZipWriterFormat, AppendModeHandleGetsDescriptorsAndAbsoluteOffsets) {
  TempDir dir;
  const std::string path = dir.file("appended.zip");
  writeAll(path, std::string(500, 'P'));
  // In append mode the writer cannot seek back to patch a header, so the item gets a descriptor
  // (flags 0x0008). Its offset is still absolute, 500.
  void* const fd = zeltest::openHandle(path, Access::kAppend);
  ASSERT_NE(fd, kNoHandle);
  HZIP hz = CreateZipHandle(fd, nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "appended";
  EXPECT_EQ(ZipAdd(hz, W(u"a.txt"), data, 8), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  zeltest::closeHandle(fd);
  const std::string b = readAll(path);
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].offset, 500u);
  EXPECT_EQ(a.entries[0].flags, 0x0008);
  EXPECT_EQ(parseLocal(b, 500).name, "a.txt");
}

// The flag cases: seekable deflated 0x0002, seekable stored 0x0000,
// unseekable 0x0008 with a descriptor, encrypted 0x0009 with a descriptor.
TEST(ZipWriterFormat, FlagsSizesAndDescriptorsPerCase) {
  const std::string text = sampleData(40000);
  auto fill = [&](HZIP hz) {
    EXPECT_EQ(ZipAdd(hz, W(u"text.txt"), const_cast<char*>(text.data()), static_cast<unsigned>(text.size())),
              ZIPRES_SUCCESS);
    // The ".zip" name makes this 1000-byte item stored, while text.txt is deflated.
    EXPECT_EQ(ZipAdd(hz, W(u"inner.zip"), const_cast<char*>(text.data()), 1000), ZIPRES_SUCCESS);
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::uint16_t deflatedFlags, storedFlags;
    bool descriptor;
    std::uint32_t extra;  // encryption header bytes
  };
  // Each case is a different output: seekable or piped, with or without a password. The encrypted
  // cases add the 12-byte header to every item's data.
  const Case cases[] = {
      {"seekable", memoryArchive(nullptr, fill), 0x0002, 0x0000, false, 0},
      {"unseekable", pipedArchive(nullptr, fill), 0x0008, 0x0008, true, 0},
      {"encrypted", memoryArchive("secret", fill), 0x0009, 0x0009, true, 12},
      {"encrypted unseekable", pipedArchive("secret", fill), 0x0009, 0x0009, true, 12},
  };
  const std::uint32_t crcText = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Archive a = parseArchive(c.bytes);
    ASSERT_EQ(a.entries.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const Central& e = a.entries[i];
      const Local l = parseLocal(c.bytes, e.offset);
      // Entry 1 is inner.zip.
      const bool stored = i == 1;
      const std::uint32_t plainSize = stored ? 1000 : static_cast<std::uint32_t>(text.size());
      EXPECT_EQ(e.method, stored ? 0 : 8);
      EXPECT_EQ(e.flags, stored ? c.storedFlags : c.deflatedFlags);
      EXPECT_EQ(l.flags, e.flags);
      EXPECT_EQ(e.madeBy, 0x0B17);
      EXPECT_EQ(e.needed, 20);
      EXPECT_EQ(e.uncompressed, plainSize);
      if (stored) {
        EXPECT_EQ(e.compressed, plainSize + c.extra);
      }
      if (!stored) {
        EXPECT_EQ(e.crc, crcText);
      }
      // 0x80000000 is the regular-file type in the Unix half with no permission bits and no DOS
      // attributes, which is what a memory source gets.
      EXPECT_EQ(e.external, 0x80000000u);
      EXPECT_EQ(e.time, l.time);
      EXPECT_EQ(e.date, l.date);
      // end is the first byte after the item's data, where a descriptor or the next record must
      // start.
      const std::size_t end = l.dataAt + e.compressed;
      if (c.descriptor) {
        // Provisional values stay in the local header; the descriptor has the real ones.
        EXPECT_EQ(l.crc, 0u);
        // A stored item's size is known before its data is written, so the local header already
        // carries it. A deflated item's compressed size is not, so it stays 0 there.
        EXPECT_EQ(l.compressed, stored ? plainSize + c.extra : 0u);
        EXPECT_EQ(l.uncompressed, plainSize);
        // The descriptor is 16 bytes: signature, CRC, compressed size, uncompressed size.
        EXPECT_EQ(le32(c.bytes, end), 0x08074B50u);
        EXPECT_EQ(le32(c.bytes, end + 4), e.crc);
        EXPECT_EQ(le32(c.bytes, end + 8), e.compressed);
        EXPECT_EQ(le32(c.bytes, end + 12), e.uncompressed);
      } else {
        EXPECT_EQ(l.crc, e.crc);
        EXPECT_EQ(l.compressed, e.compressed);
        EXPECT_EQ(l.uncompressed, e.uncompressed);
        // Without a descriptor the next record begins right after the data: the second local
        // header after item 0, the central directory after item 1.
        EXPECT_EQ(le32(c.bytes, end), i == 0 ? 0x04034B50u : 0x02014B50u);
      }
    }
    // The central directory must end exactly where the end record begins.
    EXPECT_EQ(a.directoryOffset + a.directorySize, a.endAt);
  }
}

TEST(ZipWriterFormat, TimestampBlocksAndDosTimeComeFromTheFile) {
  TempDir dir;
  const std::string src = dir.file("dated.txt");
  writeAll(src, "dated");
  // 2021-03-04 14:30:59 UTC modification, access a day earlier.
  const time_t mtime = 1614868259;
  ASSERT_TRUE(zeltest::setFileTimes(src, mtime - 86400, mtime));
  const std::u16string srcName = U(src);
  const std::string b = memoryArchive(nullptr, [&](HZIP hz) {
    EXPECT_EQ(ZipAdd(hz, W(u"dated.txt"), W(srcName.c_str())), ZIPRES_SUCCESS);
  });
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  const Central& e = a.entries[0];
  // The file's 59 seconds are stored halved and rounded down to 29, which reads back as 14:30:58.
  EXPECT_EQ(e.time, (14 << 11) | (30 << 5) | 29);
  // Years count from 1980 in bits 9 and up, so 2021 is stored as 41.
  EXPECT_EQ(e.date, ((2021 - 1980) << 9) | (3 << 5) | 4);
  // The central block is 9 bytes: 4 bytes of id and size, 1 flag byte, and only the modification
  // time.
  ASSERT_EQ(e.extra.size(), 9u);
  EXPECT_EQ(le16(e.extra, 0), 0x5455);
  EXPECT_EQ(le16(e.extra, 2), 5);
  // Flag 0x07 announces modification, access and creation times. The central block still sets all
  // three bits but carries only the first time.
  EXPECT_EQ(static_cast<unsigned char>(e.extra[4]), 0x07);
  EXPECT_EQ(le32(e.extra, 5), static_cast<std::uint32_t>(mtime));
  const Local l = parseLocal(b, 0);
  // The local block is 17 bytes: 4 of id and size, 1 flag byte, and three 4-byte times.
  ASSERT_EQ(l.extra.size(), 17u);
  EXPECT_EQ(le16(l.extra, 0), 0x5455);
  EXPECT_EQ(le16(l.extra, 2), 13);
  EXPECT_EQ(static_cast<unsigned char>(l.extra[4]), 0x07);
  EXPECT_EQ(le32(l.extra, 5), static_cast<std::uint32_t>(mtime));
  EXPECT_EQ(le32(l.extra, 9), static_cast<std::uint32_t>(mtime - 86400));
  // Creation: the birth time where the file system keeps it, never zero.
  EXPECT_GT(le32(l.extra, 13), 0u);
  // Owner read and write, archive attribute, regular file.
  EXPECT_EQ(e.external, 0x81800020u);
}

TEST(ZipWriterFormat, FoldersOnSeekableAndUnseekableOutputs) {
  auto fill = [](HZIP hz) {
    EXPECT_EQ(ZipAddFolder(hz, W(u"docs")), ZIPRES_SUCCESS);
    // A trailing backslash becomes the one slash a folder name ends with. It is not doubled.
    EXPECT_EQ(ZipAddFolder(hz, W(u"more\\")), ZIPRES_SUCCESS);
  };
  // A folder is never encrypted, even with a password.
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    for (bool piped : {false, true}) {
      SCOPED_TRACE(std::string(piped ? "piped" : "memory") + (password ? " with password" : ""));
      const std::string b = piped ? pipedArchive(password, fill) : memoryArchive(password, fill);
      const Archive a = parseArchive(b);
      ASSERT_EQ(a.entries.size(), 2u);
      EXPECT_EQ(a.entries[0].name, "docs/");
      EXPECT_EQ(a.entries[1].name, "more/");
      for (const Central& e : a.entries) {
        const Local l = parseLocal(b, e.offset);
        EXPECT_EQ(e.method, 0);
        // A folder is stored with flags 0, or with 0x0008 and a descriptor on a pipe. A password
        // changes neither.
        EXPECT_EQ(e.flags, piped ? 0x0008 : 0x0000);
        EXPECT_EQ(l.flags, e.flags);
        EXPECT_EQ(e.crc, 0u);
        EXPECT_EQ(e.compressed, 0u);
        EXPECT_EQ(e.uncompressed, 0u);
        // 0x41C00010 is directory mode 040700 in the Unix half and the DOS directory bit 0x10 in
        // the low half.
        EXPECT_EQ(e.external, 0x41C00010u);
        if (piped) {
          // On a pipe an all-zero descriptor follows the local header directly, because a folder
          // has no data.
          EXPECT_EQ(b.substr(l.dataAt, 16), std::string("PK\x07\x08", 4) + std::string(12, '\0'));
        }
      }
    }
  }
}

TEST(ZipWriterFormat, NamesAreStoredAsGivenInUtf8) {
  char data[] = "x";
  // Bit 11 marks the names beyond ASCII only when the writer is asked to.
  for (const bool flagUtf8 : {false, true}) {
    SCOPED_TRACE(flagUtf8 ? "UTF-8 flag on" : "classic");
    const std::string b = memoryArchive(nullptr, [&](HZIP hz) {
      if (flagUtf8) {
        EXPECT_EQ(ZipSetUtf8Flag(hz, true), ZIPRES_SUCCESS);
      }
      // Backslashes are stored as slashes. Duplicates and a leading "../" are kept exactly as
      // given.
      EXPECT_EQ(ZipAdd(hz, W(u"sub\\a.txt"), data, 1), ZIPRES_SUCCESS);
      EXPECT_EQ(ZipAdd(hz, W(u"中文\\文件.txt"), data, 1), ZIPRES_SUCCESS);
      EXPECT_EQ(ZipAdd(hz, W(u"../up.txt"), data, 1), ZIPRES_SUCCESS);
      EXPECT_EQ(ZipAdd(hz, W(u"sub\\a.txt"), data, 1), ZIPRES_SUCCESS);  // duplicates are kept
      EXPECT_EQ(ZipAddFolder(hz, W(u"café")), ZIPRES_SUCCESS);
    });
    const Archive a = parseArchive(b);
    ASSERT_EQ(a.entries.size(), 5u);
    const char* expected[] = {"sub/a.txt", "\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87\xE4\xBB\xB6.txt", "../up.txt",
                              "sub/a.txt", "caf\xC3\xA9/"};
    const bool beyondAscii[] = {false, true, false, false, true};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(a.entries[i].name, expected[i]);
      const Local l = parseLocal(b, a.entries[i].offset);
      EXPECT_EQ(l.name, expected[i]);
      // Bit 11 is set only on names beyond ASCII, and only after ZipSetUtf8Flag. It appears in
      // both the local header and the central entry.
      const int want = flagUtf8 && beyondAscii[i] ? 0x0800 : 0;
      EXPECT_EQ(a.entries[i].flags & 0x0800, want) << expected[i];
      EXPECT_EQ(l.flags & 0x0800, want) << expected[i];
    }
  }
}

TEST(ZipWriterFormat, RefusedArgumentsLeaveTheArchiveUnchanged) {
  std::vector<char> block(4096);
  HZIP hz = CreateZip(block.data(), 4096, nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "abc";
  // The limit is on UTF-8 bytes: 259 is accepted and 260 refused. 87 × 3 = 261 bytes is refused.
  // 86 × 3 = 258 bytes fits, and as a folder the added slash makes 259.
  const std::u16string longest(259, u'n');
  const std::u16string tooLong(260, u'n');
  const std::u16string longUtf8(87, u'中');  // 261 bytes in UTF-8
  const std::u16string fitsUtf8(86, u'中');  // 258 bytes; as a folder 259
  EXPECT_EQ(ZipAdd(hz, nullptr, data, 3), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAdd(hz, W(u""), data, 3), ZIPRES_BAD_ARGUMENTS);
  // Memory data of length 0 is refused like a null pointer.
  EXPECT_EQ(ZipAdd(hz, W(u"a"), data, 0), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAdd(hz, W(u"a"), nullptr, 3), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAdd(hz, W(u"a"), static_cast<const unsigned short*>(nullptr)), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAddHandle(hz, W(u"a"), nullptr), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAddHandle(hz, W(u"a"), reinterpret_cast<void*>(-1)), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAdd(hz, W(tooLong.c_str()), data, 3), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(ZipAdd(hz, W(longUtf8.c_str()), data, 3), ZIPRES_BAD_ARGUMENTS);
  // A missing source file gives ZIPRES_OPEN_FILE rather than an argument error.
  EXPECT_EQ(ZipAdd(hz, W(u"a"), W(u"/nonexistent/file")), ZIPRES_OPEN_FILE);
  void* p = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(ZipAdd(hz, W(longest.c_str()), data, 3), ZIPRES_SUCCESS);
  EXPECT_EQ(ZipAddFolder(hz, W(fitsUtf8.c_str())), ZIPRES_SUCCESS);
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  const Archive a = parseArchive(std::string(block.data(), len));
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].offset, 0u);  // the refused adds wrote nothing
  EXPECT_EQ(a.entries[0].name.size(), 259u);
  // Both accepted names are 259 bytes long, the folder's with its slash.
  EXPECT_EQ(a.entries[1].name.size(), 259u);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

TEST(ZipWriterFormat, MixedModeAndNullHandles) {
  // The handle is tagged as a reader, so every writer call on it returns ZIPRES_MIXED_MODE.
  HZIP__ reader{zel::zip::kReaderKind, nullptr};
  char data[] = "abc";
  EXPECT_EQ(ZipAdd(&reader, W(u"a"), data, 3), ZIPRES_MIXED_MODE);
  EXPECT_EQ(ZipAddFolder(&reader, W(u"a")), ZIPRES_MIXED_MODE);
  EXPECT_EQ(CloseZipZ(&reader), ZIPRES_MIXED_MODE);
  EXPECT_EQ(ZipAdd(nullptr, W(u"a"), data, 3), ZIPRES_BAD_ARGUMENTS);
  void* p = &reader;
  unsigned long len = 99;
  // On failure ZipGetMemory clears its outputs, so p becomes null and len becomes 0.
  EXPECT_EQ(ZipGetMemory(nullptr, &p, &len), ZIPRES_BAD_ARGUMENTS);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(ZipWriterFormat, MemoryArchiveNeedsOneByteMoreThanItsLength) {
  char data[] = "some data";
  // "a.zip" is stored, so the archive has the same length n in every run below.
  const std::string full = memoryArchive(nullptr, [&](HZIP hz) { ZipAdd(hz, W(u"a.zip"), data, 9); });
  const unsigned n = static_cast<unsigned>(full.size());

  // A capacity of n + 1 holds the whole archive, and len reports n.
  std::vector<char> block(n + 1);
  HZIP hz = CreateZip(block.data(), n + 1, nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(ZipAdd(hz, W(u"a.zip"), data, 9), ZIPRES_SUCCESS);
  void* p;
  unsigned long len;
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  EXPECT_EQ(len, n);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);

  // Exactly the length: the last write (the end record) is refused, and the
  // block holds no complete archive, which both calls report.
  hz = CreateZip(block.data(), n, nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(ZipAdd(hz, W(u"a.zip"), data, 9), ZIPRES_SUCCESS);
  // At exactly n the end-record write is refused. Asking again gives the same error, and so does
  // the close.
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_WRITE_FILE);
  EXPECT_LT(len, n);
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_WRITE_FILE);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_WRITE_FILE);

  // Closing without ZipGetMemory reports the same lost end record.
  hz = CreateZip(block.data(), n, nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_EQ(ZipAdd(hz, W(u"a.zip"), data, 9), ZIPRES_SUCCESS);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_WRITE_FILE);
}

TEST(ZipWriterFormat, FullMemoryDuringDataStopsLaterAdds) {
  const std::string big = sampleData(5000);
  std::vector<char> block(1000);
  HZIP hz = CreateZip(block.data(), 1000, nullptr);
  ASSERT_NE(hz, nullptr);
  // The 5000 stored bytes of "big.gz" do not fit in 1000, so the add fails. Every later add is
  // refused with ZIPRES_PREVIOUS_ERROR.
  EXPECT_EQ(ZipAdd(hz, W(u"big.gz"), const_cast<char*>(big.data()), 5000), ZIPRES_MEMORY_SIZE);
  char data[] = "x";
  EXPECT_EQ(ZipAdd(hz, W(u"small"), data, 1), ZIPRES_PREVIOUS_ERROR);
  void* p;
  unsigned long len;
  // The archive can still be finished, with an end record that lists no entries.
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  EXPECT_LT(len, 1000u);
  // The failed item is not listed; the archive still ends properly.
  EXPECT_EQ(parseArchive(std::string(block.data(), len)).count, 0);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

TEST(ZipWriterFormat, GetMemoryOnAFileArchiveFinishesIt) {
  TempDir dir;
  const std::u16string name = U(dir.file("f.zip"));
  HZIP hz = CreateZip(W(name.c_str()), nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "abc";
  EXPECT_EQ(ZipAdd(hz, W(u"a.txt"), data, 3), ZIPRES_SUCCESS);
  void* p = data;
  unsigned long len = 0;
  // For a file archive ZipGetMemory finishes the archive, clears p and still stores the file's
  // length in len. Adds after that return ZIPRES_ENDED.
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_NOT_MEMORY);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ZipAdd(hz, W(u"b.txt"), data, 3), ZIPRES_ENDED);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
  EXPECT_EQ(len, readAll(dir.file("f.zip")).size());
}

TEST(ZipWriterFormat, SharedBlockMadeByTheWriter) {
  // With a null block the writer allocates its own 65536 bytes and hands their address back
  // through ZipGetMemory.
  HZIP hz = CreateZip(nullptr, 65536, nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "shared";
  EXPECT_EQ(ZipAdd(hz, W(u"s.txt"), data, 6), ZIPRES_SUCCESS);
  void* p = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_SUCCESS);
  ASSERT_NE(p, nullptr);
  const Archive a = parseArchive(std::string(static_cast<char*>(p), len));
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].uncompressed, 6u);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

TEST(ZipWriterFormat, UnseekableSourceWithoutLength) {
  TempDir dir;
  const std::string src = dir.file("src.txt");
  const std::string text = sampleData(70000, 7);
  writeAll(src, text);
  auto addFromPipe = [&](HZIP hz, const char16_t* name, unsigned len) {
    zeltest::PipeSource in(text);
    // The source is a pipe, so it cannot be measured. A len of 0 announces no length.
    return ZipAddHandle(hz, W(name), in.handle(), len);
  };
  // To a seekable output the local header is patched with the real values.
  std::string b = memoryArchive(nullptr, [&](HZIP hz) { EXPECT_EQ(addFromPipe(hz, u"p.txt", 0), ZIPRES_SUCCESS); });
  Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  Local l = parseLocal(b, 0);
  // On a seekable output the header is rewritten with the real CRC and sizes, so flags stay 0x0002
  // with no descriptor.
  EXPECT_EQ(l.flags, 0x0002);
  EXPECT_EQ(l.uncompressed, text.size());
  EXPECT_EQ(l.crc, a.entries[0].crc);
  EXPECT_EQ(a.entries[0].external, 0x80000000u);

  // To an unseekable output the local header keeps 0xFFFFFFFF as the size.
  b = pipedArchive(nullptr, [&](HZIP hz) { EXPECT_EQ(addFromPipe(hz, u"p.txt", 0), ZIPRES_SUCCESS); });
  a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 1u);
  l = parseLocal(b, 0);
  EXPECT_EQ(l.flags, 0x0008);
  // On a pipe the unknown size stays 0xFFFFFFFF in the local header. The central entry and the
  // descriptor field at data end + 12 carry 70000.
  EXPECT_EQ(l.uncompressed, 0xFFFFFFFFu);
  EXPECT_EQ(a.entries[0].uncompressed, text.size());
  EXPECT_EQ(le32(b, l.dataAt + a.entries[0].compressed + 12), text.size());

  // A stored item whose size was announced wrongly cannot be mended on a pipe.
  pipedArchive(nullptr, [&](HZIP hz) {
    // p.zip is stored and announced as 10 bytes but yields 70000, which a pipe cannot mend. The
    // next add, announced correctly, still succeeds.
    EXPECT_EQ(addFromPipe(hz, u"p.zip", 10), ZIPRES_CHANGED_MIND);
    EXPECT_EQ(addFromPipe(hz, u"q.zip", static_cast<unsigned>(text.size())), ZIPRES_SUCCESS);
  });
}

TEST(ZipWriterFormat, AttributesOfFileSources) {
  ZEL_SKIP_ON_WINDOWS("the attributes follow the permission bits");
  TempDir dir;
  // The ELF magic padded to 64 bytes.
  std::string elf("\x7f" "ELF", 4);
  elf += std::string(60, '\0');
  std::string pe(200, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  // A PE image: offset 0x3C holds 0x80, and "PE\0\0" sits there.
  pe[0x3C] = 0x80;
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  struct Case {
    const char* name;
    std::string content;
    unsigned mode;
    std::uint32_t external;
  };
  // Only owner bits reach the Unix half. 0644 gives 0600, and executable content or an execute bit
  // gives 0700. A read-only file gets 0400 plus DOS bit 0x01, and a dot name gets DOS bit 0x02;
  // all have the archive bit 0x20.
  const Case cases[] = {
      {"plain.txt", "plain text that is long enough to be looked at....", 0644, 0x81800020},
      {"image.elf", elf, 0644, 0x81C00020},
      {"image.exe", pe, 0644, 0x81C00020},
      {"script.sh", "#!/bin/sh\n", 0755, 0x81C00020},
      {"locked.txt", "read only", 0444, 0x81000021},
      {".hidden", "hidden", 0644, 0x81800022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeAll(path, c.content);
    chmod(path.c_str(), c.mode);
    const std::u16string p16 = U(path);
    const std::string b = memoryArchive(nullptr, [&](HZIP hz) {
      EXPECT_EQ(ZipAdd(hz, W(u"item"), W(p16.c_str())), ZIPRES_SUCCESS);
    });
    const Archive a = parseArchive(b);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].external, c.external);
    EXPECT_EQ(a.entries[0].uncompressed, c.content.size());
  }
}

TEST(ZipWriterFormat, OutputRefusingWritesGivesWriteErrors) {
  // Every write to /dev/full fails, so each call that writes must report ZIPRES_WRITE_FILE.
  void* const fd = zeltest::openHandle("/dev/full", Access::kWrite);
  if (fd == kNoHandle) GTEST_SKIP() << "no /dev/full";
  HZIP hz = CreateZipHandle(fd, nullptr);
  ASSERT_NE(hz, nullptr);
  char data[] = "abc";
  EXPECT_EQ(ZipAdd(hz, W(u"a.txt"), data, 3), ZIPRES_WRITE_FILE);
  // A folder's header fails to write the same way.
  EXPECT_EQ(ZipAddFolder(hz, W(u"d")), ZIPRES_WRITE_FILE);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_WRITE_FILE);  // the end record cannot be written

  // Finished early by ZipGetMemory, whose own result only says that this is
  // no memory archive: the close still reports the lost end record.
  hz = CreateZipHandle(fd, nullptr);
  ASSERT_NE(hz, nullptr);
  void* p = data;
  unsigned long len = 0;
  EXPECT_EQ(ZipGetMemory(hz, &p, &len), ZIPRES_NOT_MEMORY);
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_WRITE_FILE);
  zeltest::closeHandle(fd);
}

// A write cut short part way through a header (a full disk that later has
// room again) leaves those bytes in the file: the items added afterwards and
// the central directory must still point at where their bytes really are.
TEST(ZipWriterFormat, HeadersCutShortKeepLaterOffsetsRight) {
  ZEL_SKIP_ON_WINDOWS("the file size limit is a resource limit");
#ifndef _WIN32
  ZEL_SKIP_WITHOUT_PEERS();
  if (!havePeer("unzip")) GTEST_SKIP() << "unzip missing";
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of ending the
  // process.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  const std::string data = sampleData(3000, 9);
  char* const bytes = const_cast<char*>(data.data());
  // Where the file limit falls, counted from the start of the second item:
  // inside its local header (51 bytes), its encryption header (12), its data
  // descriptor (after the data).
  const struct {
    const char* label;
    unsigned cut;
  } cases[] = {{"local header", 20}, {"encryption header", 51 + 5}, {"data descriptor", 51 + 12 + 3000 + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.file("cut.zip");
    const std::u16string path16 = U(path);
    HZIP hz = CreateZip(W(path16.c_str()), "pw");
    ASSERT_NE(hz, nullptr);
    // "a.gz" is stored, so its size is fixed, and the limit is set relative to the file after it.
    ASSERT_EQ(ZipAdd(hz, W(u"a.gz"), bytes, 3000), ZIPRES_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    struct rlimit cut = saved;
    // The limit lets exactly c.cut more bytes in, so the second add breaks at that point.
    cut.rlim_cur = static_cast<rlim_t>(st.st_size) + c.cut;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const unsigned long r = ZipAdd(hz, W(u"b.gz"), bytes, 3000);
    // The limit is restored at once, so the later adds and the close can write.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(r, ZIPRES_WRITE_FILE);
    // After a write error, later adds still succeed, unlike after ZIPRES_MEMORY_SIZE.
    EXPECT_EQ(ZipAdd(hz, W(u"c.gz"), bytes, 3000), ZIPRES_SUCCESS);
    EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
    std::string out;
    EXPECT_EQ(run("unzip -tq -P pw '" + path + "'", &out), 0) << out;
    EXPECT_EQ(run("unzip -Z1 '" + path + "'", &out), 0);
    // b.gz is not listed: its partial bytes stay in the file, but no entry points at them.
    EXPECT_EQ(out, "a.gz\nc.gz\n");
  }
  signal(SIGXFSZ, oldHandler);
#endif
}

TEST(ZipWriterFormat, EncryptionHeaderChecksTheTimeAndDiffersPerItem) {
  const std::string data = "identical data";
  const std::string b = memoryArchive("pw", [&](HZIP hz) {
    EXPECT_EQ(ZipAdd(hz, W(u"a.gz"), const_cast<char*>(data.data()), 14), ZIPRES_SUCCESS);
    EXPECT_EQ(ZipAdd(hz, W(u"b.gz"), const_cast<char*>(data.data()), 14), ZIPRES_SUCCESS);
  });
  const Archive a = parseArchive(b);
  ASSERT_EQ(a.entries.size(), 2u);
  std::string cipher[2];
  for (int i = 0; i < 2; ++i) {
    const Local l = parseLocal(b, a.entries[i].offset);
    // The 14 data bytes are stored after the 12-byte encryption header.
    EXPECT_EQ(a.entries[i].compressed, 14u + 12u);
    cipher[i] = b.substr(l.dataAt, 26);
    zel::zip::ZipKeys keys;
    keys.init("pw");
    std::string plain;
    for (char c : cipher[i]) plain.push_back(static_cast<char>(keys.decrypt(static_cast<unsigned char>(c))));
    // With a descriptor present, the header's last plain byte is the high byte of the DOS time.
    EXPECT_EQ(static_cast<unsigned char>(plain[11]), l.time >> 8);
    EXPECT_EQ(plain.substr(12), data);
  }
  // Identical data and password still give different ciphertext, because each item gets its own
  // random header.
  EXPECT_NE(cipher[0], cipher[1]);
}

}  // namespace
