// Result messages of the ZIP family and the writer's most recent result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zelUtil/zip/ZipHandle.h>
#include <zelUtil/zip/ZipWriter.h>

#include "writer_support.h"

namespace {

// Pre-fills the buffer with 'x', so the string read back ends where the formatter put its
// terminator. For a zero length nothing is read back, and the returned count goes out through n.
std::string narrow(unsigned long code, unsigned int len, unsigned int* n) {
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  *n = FormatZipMessageZ(code, buf, len);
  return len == 0 ? std::string() : std::string(buf);
}

// The UTF-16 twin of narrow, with the same 'x' fill and the same empty result for a zero length.
std::u16string wide(unsigned long code, unsigned int len, unsigned int* n) {
  unsigned short buf[64];
  for (auto& c : buf) c = 'x';
  *n = FormatZipMessageU(code, buf, len);
  return len == 0 ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(buf));
}

TEST(ZipResults, FormattersCopyTerminateAndReportTheFullLength) {
  struct Case {
    unsigned long code;
    unsigned int len;
    const char* narrowText;  // expected in the buffer
    unsigned int narrowLength;
    const char16_t* wideText;
    unsigned int wideLength;
  };
  // The count is always the full message length, whatever fits. With len 4 the buffer holds three
  // characters plus the terminator, "Suc", while n is 7. With len 1 only the terminator fits.
  // Codes 2 and 0x900 have no message and get the 23-character fallback.
  const Case cases[] = {
      // The password message exists only in the UTF-16 table.
      {ZIPRES_PASSWORD, 64, "unknown zip result code", 23, u"Correct password required", 25},
      {ZIPRES_SUCCESS, 4, "Suc", 7, u"Suc", 7},
      {ZIPRES_SUCCESS, 1, "", 7, u"", 7},
      {0x00000002, 64, "unknown zip result code", 23, u"unknown zip result code", 23},
      {0x00000900, 64, "unknown zip result code", 23, u"unknown zip result code", 23},
      {ZIPRES_DUPLICATE_HANDLE, 64, "Culdn't duplicate handle", 24, u"Culdn't duplicate handle", 24},
      {ZIPRES_SIZE_MISMATCH, 64, "Zip-bug: the anticipated size turned out wrong", 46,
       u"Zip-bug: the anticipated size turned out wrong", 46},
      {ZIPRES_FLATE, 64, "Zip-bug: an internal error during flation", 41, u"Zip-bug: an internal error during flation", 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    unsigned int n = 0;
    EXPECT_EQ(narrow(c.code, c.len, &n), c.narrowText);
    EXPECT_EQ(n, c.narrowLength);
    EXPECT_EQ(wide(c.code, c.len, &n), c.wideText);
    EXPECT_EQ(n, c.wideLength);
  }
}

TEST(ZipResults, NullBufferOrZeroLengthWritesNothing) {
  // A null buffer with zero length still returns the full length, so a caller can size its buffer
  // first. A real buffer with zero length is left as it was.
  EXPECT_EQ(FormatZipMessageZ(ZIPRES_SUCCESS, nullptr, 0), 7u);
  EXPECT_EQ(FormatZipMessageU(ZIPRES_SUCCESS, nullptr, 0), 7u);
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(FormatZipMessageZ(ZIPRES_SUCCESS, buf, 0), 7u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(ZipResults, MostRecentResultExplainsAFailedCreate) {
  zipwtest::TempDir dir;
  const std::u16string bad = zipwtest::U(dir.file("missing/folder/a.zip"));
  // A file in a folder that does not exist cannot be created, so CreateZip fails and the writer's
  // most recent result records it.
  EXPECT_EQ(CreateZip(zipwtest::W(bad.c_str()), nullptr), nullptr);
  char buf[64];
  FormatZipMessageZ(ZIPRES_MOST_RECENT, buf, sizeof buf);
  EXPECT_STREQ(buf, "Couldn't create/open file");

  // The reader half keeps its own variable, which the writer never touches.
  unsigned short before[64], after[64];
  // The UTF-16 text of the most recent result is taken before and after a second writer failure (a
  // null memory block of size zero) and must not change.
  FormatZipMessageU(ZIPRES_MOST_RECENT, before, 64);
  EXPECT_EQ(CreateZip(nullptr, 0, nullptr), nullptr);
  FormatZipMessageU(ZIPRES_MOST_RECENT, after, 64);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(before)), std::u16string(reinterpret_cast<char16_t*>(after)));
  FormatZipMessageZ(ZIPRES_MOST_RECENT, buf, sizeof buf);
  EXPECT_STREQ(buf, "Caller: not enough space allocated for memory zipfile");
}

TEST(ZipResults, HandleKinds) {
  EXPECT_FALSE(IsZipHandleZ(nullptr));
  EXPECT_FALSE(IsZipHandleU(nullptr));
  char block[256];
  HZIP hz = CreateZip(block, sizeof block, nullptr);
  ASSERT_NE(hz, nullptr);
  EXPECT_TRUE(IsZipHandleZ(hz));
  EXPECT_FALSE(IsZipHandleU(hz));
  EXPECT_EQ(CloseZipZ(hz), ZIPRES_SUCCESS);
}

}  // namespace
