// Crwini over the INI engine: lookups, the read limit, integers, edits that
// keep every other byte, deletes, encodings, and refused input.
#include <zelUtil/common/Crwini.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "ini_support.h"

namespace {

using initest::readBytes;
using initest::u;
using initest::U16;
using initest::writeBytes;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // ReadString as UTF-8, with the count it returned.
  std::string read(const std::string& section, const std::string& key, unsigned long* count = nullptr) {
    unsigned short out[255];
    std::fill(std::begin(out), std::end(out), 0xAAAA);
    const unsigned long n = ini.ReadString(u(section).c_str(), u(key).c_str(), path16().c_str(), out);
    if (count) *count = n;
    EXPECT_EQ(out[n], 0);
    return initest::utf8(out);
  }
  unsigned long write(const std::string& section, const std::string& key, const std::string& value) {
    return ini.WriteString(u(section).c_str(), u(key).c_str(), path16().c_str(), u(value).c_str());
  }
  unsigned long getInt(const std::string& section, const std::string& key) {
    return ini.GetInt(u(section).c_str(), u(key).c_str(), path16().c_str());
  }
  U16 path16() const { return u(path); }

  initest::TempDir dir;
  std::string path = dir.file("test.ini");
  zel::Crwini ini;
};

TEST_F(IniTest, MissingFileAndNewFile) {
  unsigned long n = 99;
  EXPECT_EQ(read("s", "k", &n), "");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(getInt("s", "k"), 4294967295ul);
  EXPECT_FALSE(std::filesystem::exists(path));  // reads create nothing

  EXPECT_NE(ini.WriteInt(u("s").c_str(), u("min").c_str(), path16().c_str(), INT_MIN), 0u);
  EXPECT_NE(ini.WriteInt(u("s").c_str(), u("zero").c_str(), path16().c_str(), 0), 0u);
  EXPECT_NE(write("s", "name", "value"), 0u);
  EXPECT_EQ(readBytes(path), "[s]\nmin=-2147483648\nzero=0\nname=value\n");  // UTF-8, no mark

  EXPECT_EQ(read("s", "name", &n), "value");
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(getInt("s", "min"), 2147483648ul);
  EXPECT_EQ(getInt("s", "zero"), 0u);
  EXPECT_EQ(getInt("s", "other"), 4294967295ul);

  // Only the new file is left in the folder: no temporary files.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(IniTest, LookupRules) {
  writeBytes(path,
             "; leading comment\n"
             "orphan=before any section\n"
             "[Main]\n"
             "Name = Alice  \n"
             "quoted = \"  padded  \"\n"
             "single='x'\n"
             "mismatched=\"abc'\n"
             "empty=\n"
             "bare key\n"
             "eq=a=b\n"
             "dup=first\n"
             "DUP=second\n"
             "\t;commented=no\n"
             "# hashed=no\n"
             "[other]\n"
             "k=other\n"
             "[MAIN]\n"
             "extra=from the second Main\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"Main", "Name", "Alice"},           // trimmed
      {"mAIN", "nAME", "Alice"},           // names compared without ASCII case
      {" Main ", "\tName ", "Alice"},      // the caller's names are trimmed too
      {"Main", "quoted", "  padded  "},    // one pair of quotes removed after trimming
      {"Main", "single", "x"},
      {"Main", "mismatched", "\"abc'"},    // quotes that do not match stay
      {"Main", "empty", ""},
      {"Main", "bare key", ""},            // a line without "=" is a key without value
      {"Main", "eq", "a=b"},               // the first "=" splits
      {"Main", "dup", "first"},            // the first key wins
      {"Main", ";commented", ""},          // comments are not keys
      {"Main", "# hashed", ""},
      {"Main", "extra", ""},               // the first section wins; the second is not searched
      {"other", "k", "other"},
      {"", "orphan", ""},                  // lines before the first section belong to none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.section, c.key), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(IniTest, ReadLimitCutsAndTerminates) {
  for (std::size_t length : {253u, 254u, 255u, 300u}) {
    std::string value;
    for (std::size_t i = 0; i < length; ++i) value.push_back(static_cast<char>('a' + i % 26));
    ASSERT_NE(write("s", "long", value), 0u);
    // A caller's buffer of exactly 255 units, with a guard after it.
    std::vector<unsigned short> out(256, 0xAAAA);
    const unsigned long n = ini.ReadString(u("s").c_str(), u("long").c_str(), path16().c_str(), out.data());
    const std::size_t expected = length < 254 ? length : 254;
    EXPECT_EQ(n, expected) << length;
    EXPECT_EQ(out[expected], 0) << length;
    EXPECT_EQ(out[255], 0xAAAA) << length;
    EXPECT_EQ(initest::utf8(out.data()), value.substr(0, expected));
  }
}

TEST_F(IniTest, GetIntReadsDecimal) {
  writeBytes(path,
             "[n]\na=42\nb=-1\nc=  7  \nd=12abc\ne=abc\nf=\ng=4294967295\nh=-2147483648\n"
             "i=\"15\"\nj=+8\nk=4294967297\n");
  struct Case {
    const char* key;
    unsigned long expected;
  };
  const Case cases[] = {
      {"a", 42},          {"b", 4294967295ul}, {"c", 7},           {"d", 12},
      {"e", 0},           {"f", 4294967295ul}, {"g", 4294967295ul}, {"h", 2147483648ul},
      {"i", 15},          {"j", 8},            {"k", 1},           {"missing", 4294967295ul},
  };
  for (const Case& c : cases) EXPECT_EQ(getInt("n", c.key), c.expected) << c.key;
}

// Each step edits the file; the whole file must then be exactly as shown:
// untouched lines keep their bytes, CR LF breaks and the missing final break.
TEST_F(IniTest, EditsKeepEveryOtherByte) {
  writeBytes(path, "; settings\r\n[a]\r\n  x = 1 \r\ny=2\r\n\r\n; about b\r\n[b]\r\nz=3");
  const unsigned short* kDelete = nullptr;
  struct Step {
    const char* section;
    const char* key;  // null: delete the section
    const char* value;  // null: delete the key
    const char* expected;
  };
  const Step steps[] = {
      {"A", "X", "10", "; settings\r\n[a]\r\n  x = 10\r\ny=2\r\n\r\n; about b\r\n[b]\r\nz=3"},
      {"a", "new", "v", "; settings\r\n[a]\r\n  x = 10\r\ny=2\r\nnew=v\r\n\r\n; about b\r\n[b]\r\nz=3"},
      {"b", "w", "4", "; settings\r\n[a]\r\n  x = 10\r\ny=2\r\nnew=v\r\n\r\n; about b\r\n[b]\r\nz=3\r\nw=4\r\n"},
      {"c", "k", "v",
       "; settings\r\n[a]\r\n  x = 10\r\ny=2\r\nnew=v\r\n\r\n; about b\r\n[b]\r\nz=3\r\nw=4\r\n\r\n[c]\r\nk=v\r\n"},
      {"a", "y", nullptr,
       "; settings\r\n[a]\r\n  x = 10\r\nnew=v\r\n\r\n; about b\r\n[b]\r\nz=3\r\nw=4\r\n\r\n[c]\r\nk=v\r\n"},
      {"a", "missing", nullptr,
       "; settings\r\n[a]\r\n  x = 10\r\nnew=v\r\n\r\n; about b\r\n[b]\r\nz=3\r\nw=4\r\n\r\n[c]\r\nk=v\r\n"},
      {"A", nullptr, nullptr, "; settings\r\n\r\n; about b\r\n[b]\r\nz=3\r\nw=4\r\n\r\n[c]\r\nk=v\r\n"},
      {"missing", nullptr, nullptr, "; settings\r\n\r\n; about b\r\n[b]\r\nz=3\r\nw=4\r\n\r\n[c]\r\nk=v\r\n"},
  };
  for (const Step& s : steps) {
    const U16 section = u(s.section), key = u(s.key ? s.key : ""), value = u(s.value ? s.value : "");
    EXPECT_NE(ini.WriteString(section.c_str(), s.key ? key.c_str() : kDelete, path16().c_str(),
                              s.value ? value.c_str() : kDelete),
              0u);
    EXPECT_EQ(readBytes(path), s.expected) << s.section << "/" << (s.key ? s.key : "(section)");
  }
}

TEST_F(IniTest, DeletingFromMissingFileCreatesNothing) {
  EXPECT_NE(ini.WriteString(u("s").c_str(), u("k").c_str(), path16().c_str(), nullptr), 0u);
  EXPECT_NE(ini.WriteString(u("s").c_str(), nullptr, path16().c_str(), nullptr), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The file's encoding is detected, values read through it, and a rewrite
// keeps it (with its byte-order mark). Texts: [节] k=中, then k2=文 is added.
TEST_F(IniTest, EncodingsAreKept) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string le = std::string("\xFF\xFE", 2);
  auto w = [](const char* bytes, std::size_t n) { return std::string(bytes, n); };
  const Case cases[] = {
      {"utf-8", "[\xE8\x8A\x82]\nk=\xE4\xB8\xAD\n", "[\xE8\x8A\x82]\nk=\xE4\xB8\xAD\nk2=\xE6\x96\x87\n"},
      {"utf-8 with mark", "\xEF\xBB\xBF[\xE8\x8A\x82]\nk=\xE4\xB8\xAD\n",
       "\xEF\xBB\xBF[\xE8\x8A\x82]\nk=\xE4\xB8\xAD\nk2=\xE6\x96\x87\n"},
      {"code page 936", "; \xD6\xD0\xCE\xC4\r\n[\xBD\xDA]\r\nk=\xD6\xD0\r\n",
       "; \xD6\xD0\xCE\xC4\r\n[\xBD\xDA]\r\nk=\xD6\xD0\r\nk2=\xCE\xC4\r\n"},
      {"utf-16le", le + w("[\0\x82\x82]\0\n\0k\0=\0\x2D\x4E\n\0", 16),
       le + w("[\0\x82\x82]\0\n\0k\0=\0\x2D\x4E\n\0k\0" "2\0=\0\x87\x65\n\0", 26)},
  };
  for (const Case& c : cases) {
    writeBytes(path, c.before);
    EXPECT_EQ(read("\xE8\x8A\x82", "k"), "\xE4\xB8\xAD") << c.name;
    EXPECT_NE(write("\xE8\x8A\x82", "k2", "\xE6\x96\x87"), 0u) << c.name;
    EXPECT_EQ(readBytes(path), c.after) << c.name;
    EXPECT_EQ(read("\xE8\x8A\x82", "k2"), "\xE6\x96\x87") << c.name;
  }

  // Text the file's encoding cannot hold is refused, and the file stays as it was.
  writeBytes(path, "[\xBD\xDA]\nk=\xD6\xD0\n");
  EXPECT_EQ(write("\xE8\x8A\x82", "k", "\xF0\x9F\x98\x80"), 0u);  // U+1F600 is not in code page 936
  EXPECT_EQ(readBytes(path), "[\xBD\xDA]\nk=\xD6\xD0\n");
  writeBytes(path, "[s]\n");
  const unsigned short lone[] = {'a', 0xD800, 0};
  EXPECT_EQ(ini.WriteString(u("s").c_str(), u("k").c_str(), path16().c_str(), lone), 0u);
  EXPECT_EQ(readBytes(path), "[s]\n");
}

// Many GBK codes are also well-formed UTF-8 (说 is CB B5, which UTF-8 reads as
// U+02F5). When an edit removes the last bytes that marked a GBK file as not
// UTF-8, the file must still read back as the text that was written.
TEST_F(IniTest, GbkFileReadsBackAfterEditRemovesItsNonUtf8Bytes) {
  const char* const shuo = "\xE8\xAF\xB4";  // 说
  const char* const zhong = "\xE4\xB8\xAD";  // 中
  // The value that made the file GBK is replaced by one that looks like UTF-8.
  writeBytes(path, "; keep\r\n[s]\r\nk=\xD6\xD0\r\n");
  ASSERT_EQ(read("s", "k"), zhong);
  EXPECT_NE(write("s", "k", shuo), 0u);
  EXPECT_EQ(read("s", "k"), shuo);

  // A key is deleted, and the line left behind looks like UTF-8.
  writeBytes(path, "[s]\nk=\xD6\xD0\nj=\xCB\xB5\n");
  ASSERT_EQ(read("s", "j"), shuo);
  const unsigned short* const kDelete = nullptr;
  EXPECT_NE(ini.WriteString(u("s").c_str(), u("k").c_str(), path16().c_str(), kDelete), 0u);
  EXPECT_EQ(read("s", "j"), shuo);
  EXPECT_EQ(read("s", "k"), "");

  // While a byte sequence still marks it, the file keeps its GBK bytes.
  writeBytes(path, "[s]\nk=\xD6\xD0\n");
  EXPECT_NE(write("s", "j", shuo), 0u);
  EXPECT_EQ(readBytes(path), "[s]\nk=\xD6\xD0\nj=\xCB\xB5\n");
}

// A UTF-16 file cut short by one byte ends in half a unit. Text added after its
// last line must stay aligned to whole units, and the stray byte is kept.
TEST_F(IniTest, Utf16FileEndingInHalfAUnitStaysAligned) {
  const std::string le = std::string("\xFF\xFE", 2);
  const std::string body = std::string("[\0s\0]\0\n\0k\0=\0v\0", 14);
  writeBytes(path, le + body + "X");
  EXPECT_NE(write("s", "j", "w"), 0u);
  EXPECT_EQ(read("s", "k"), "v");
  EXPECT_EQ(read("s", "j"), "w");
  EXPECT_NE(write("t", "x", "y"), 0u);
  EXPECT_EQ(read("t", "x"), "y");
  EXPECT_EQ(readBytes(path), le + body + std::string("\n\0j\0=\0w\0\n\0\n\0[\0t\0]\0\n\0x\0=\0y\0\n\0", 28) + "X");
}

TEST_F(IniTest, RefusesTextThatWouldChangeTheFileStructure) {
  const std::string original = "[s]\nk=v\n";
  writeBytes(path, original);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"s", "k", "one\ntwo"}, {"s", "k", "one\r[x]"}, {"s", "a=b", "v"}, {"s", "[x]", "v"},
      {"s", ";k", "v"},       {"a]b", "k", "v"},      {"s\n", "k", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(c.section, c.key, c.value), 0u) << c.section << "/" << c.key << "/" << c.value;
  }
  EXPECT_EQ(ini.WriteString(nullptr, u("k").c_str(), path16().c_str(), u("v").c_str()), 0u);
  EXPECT_EQ(ini.WriteString(u("s").c_str(), u("k").c_str(), nullptr, u("v").c_str()), 0u);
  EXPECT_EQ(readBytes(path), original);

  // A refused write to a missing file leaves no file behind.
  const std::string fresh = dir.file("fresh.ini");
  const unsigned short lone[] = {0xDC00, 0};
  EXPECT_EQ(ini.WriteString(u("s").c_str(), u("k").c_str(), u(fresh).c_str(), lone), 0u);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(IniTest, NullNamesListSectionsAndKeys) {
  writeBytes(path, "[a]\nx=1\n;c\ny\n[b]\n[A]\nz=2\n");
  std::vector<unsigned short> out(255, 0xAAAA);
  EXPECT_EQ(ini.ReadString(nullptr, nullptr, path16().c_str(), out.data()), 6u);
  EXPECT_EQ(U16(out.data(), 7), U16({'a', 0, 'b', 0, 'A', 0, 0}));
  EXPECT_EQ(ini.ReadString(u("A").c_str(), nullptr, path16().c_str(), out.data()), 4u);
  EXPECT_EQ(U16(out.data(), 5), U16({'x', 0, 'y', 0, 0}));
  EXPECT_EQ(ini.ReadString(u("none").c_str(), nullptr, path16().c_str(), out.data()), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST_F(IniTest, RewriteKeepsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files keep no permission bits besides read-only";
#else
  writeBytes(path, "[s]\nk=v\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_NE(write("s", "k", "w"), 0u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

}  // namespace
