// The INI document on its own, without files: lookups, edits as byte-exact
// splices, encodings kept, refused text, and memory that stays near the size
// of the text.
#include "common/ini/document.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text/utf.h"

namespace {

using zel::ini::Document;
using zel::ini::Encoding;
using zel::ini::Text;

Text u(const std::string& s) { return zel::text::utf8ToUtf16(s); }

struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;    // null: delete the section
  const char* value;  // null: delete the key
  std::string after;
};

TEST(IniDocument, EditsSpliceOnlyTheLinesTheyConcern) {
  const std::string file = "; top\n[a]\nx = 1\ny=2\n\n; about b\n[b]\nz=3";
  const EditCase cases[] = {
      {"value, spacing kept", file, "a", "x", "new", "; top\n[a]\nx = new\ny=2\n\n; about b\n[b]\nz=3"},
      {"new key after the last entry", file, "A", "w", "4", "; top\n[a]\nx = 1\ny=2\nw=4\n\n; about b\n[b]\nz=3"},
      {"new key after an unterminated last line", file, "b", "q", "5",
       "; top\n[a]\nx = 1\ny=2\n\n; about b\n[b]\nz=3\nq=5\n"},
      {"new section", file, "c", "k", "v", file + "\n\n[c]\nk=v\n"},
      {"key deleted", file, "a", "y", nullptr, "; top\n[a]\nx = 1\n\n; about b\n[b]\nz=3"},
      {"section deleted, its trailing comment kept", file, "a", nullptr, nullptr,
       "; top\n\n; about b\n[b]\nz=3"},
      {"missing key deleted: nothing changes", file, "a", "none", nullptr, file},
      {"CR LF kept", "[a]\r\nx=1\r\n", "a", "y", "2", "[a]\r\nx=1\r\ny=2\r\n"},
      {"key without '=' gets one", "[a]\nflag\n", "a", "flag", "on", "[a]\nflag=on\n"},
      {"empty document", "", "s", "k", "v", "[s]\nk=v\n"},
  };
  for (const EditCase& c : cases) {
    Document doc(c.before);
    const Text key = c.key ? u(c.key) : Text();
    const Text value = c.value ? u(c.value) : Text();
    ASSERT_TRUE(doc.edit(u(c.section), c.key ? &key : nullptr, c.value ? &value : nullptr)) << c.name;
    EXPECT_EQ(doc.bytes(), c.after) << c.name;
    EXPECT_EQ(doc.changed(), c.before != c.after) << c.name;
  }
}

TEST(IniDocument, LooksUpTheFirstMatchTrimmedAndUnquoted) {
  const Document doc("k=outside\n[S]\n  Key =  \"quoted \"  \nkey=second\n[s]\nkey=third\n[t]\nonly\n");
  Text v;
  ASSERT_TRUE(doc.lookup(u(" s "), u("KEY"), &v));
  EXPECT_EQ(v, u("quoted "));
  ASSERT_TRUE(doc.lookup(u("t"), u("only"), &v));
  EXPECT_EQ(v, Text());
  EXPECT_FALSE(doc.lookup(u("none"), u("k"), &v));
  EXPECT_EQ(doc.sectionNames(), (std::vector<Text>{u("S"), u("s"), u("t")}));
  std::vector<Text> keys;
  EXPECT_TRUE(doc.keyNames(u("s"), &keys));
  EXPECT_EQ(keys, (std::vector<Text>{u("Key"), u("key")}));
  EXPECT_FALSE(doc.keyNames(u("none"), &keys));
}

TEST(IniDocument, KeepsItsEncoding) {
  // UTF-16LE with its mark and an odd byte at the end, which stays last.
  std::string utf16("\xFF\xFE[\0a\0]\0\n\0", 10);
  utf16 += '\x01';
  Document wide(utf16);
  EXPECT_EQ(wide.encoding(), Encoding::kUtf16Le);
  const Text k = u("k"), v = u("\xE4\xB8\xAD");  // 中
  ASSERT_TRUE(wide.edit(u("a"), &k, &v));
  EXPECT_EQ(wide.bytes(), std::string("\xFF\xFE[\0a\0]\0\n\0k\0=\0\x2D\x4E\n\0\x01", 19));

  // GBK stays GBK while it still reads as GBK, and refuses what GBK lacks.
  Document gbk("[a]\nx=\xD6\xD0\n");
  EXPECT_EQ(gbk.encoding(), Encoding::kGbk);
  const Text x = u("x"), wen = u("\xE6\x96\x87"), smile = u("\xF0\x9F\x98\x80");
  EXPECT_FALSE(gbk.edit(u("a"), &x, &smile));
  EXPECT_EQ(gbk.bytes(), "[a]\nx=\xD6\xD0\n");
  const Text y = u("y");
  ASSERT_TRUE(gbk.edit(u("a"), &y, &wen));
  EXPECT_EQ(gbk.bytes(), "[a]\nx=\xD6\xD0\ny=\xCE\xC4\n");

  // When the edit removes the last byte sequence UTF-8 lacks, the text is
  // rewritten as UTF-8 so that it reads back as written.
  Document turning("[a]\nx=\xD6\xD0\ny=\xCB\xB5\n");
  ASSERT_TRUE(turning.edit(u("a"), &x, nullptr));
  EXPECT_EQ(turning.encoding(), Encoding::kUtf8);
  EXPECT_EQ(turning.bytes(), "[a]\ny=\xE8\xAF\xB4\n");  // 说
}

TEST(IniDocument, RefusesTextThatWouldReadBackAsOtherLines) {
  const std::string file = "[a]\nx=1\n";
  const Text ok = u("v"), broken = u("two\nlines"), eq = u("a=b"), bracket = u("[k"), comment = u(";k");
  const struct {
    const char* name;
    Text section;
    const Text* key;
    const Text* value;
  } refused[] = {
      {"line break in a value", u("a"), &ok, &broken},
      {"'=' in a key", u("a"), &eq, &ok},
      {"key like a section", u("a"), &bracket, &ok},
      {"key like a comment", u("a"), &comment, &ok},
      {"']' in a section", u("a]b"), &ok, &ok},
  };
  for (const auto& c : refused) {
    Document doc(file);
    EXPECT_FALSE(doc.edit(c.section, c.key, c.value)) << c.name;
    EXPECT_EQ(doc.bytes(), file) << c.name;
  }
}

// Nothing is kept per line: a document of many short lines costs its text and
// the room an edit adds, not a multiple of it.
TEST(IniDocument, EditingABigDocumentCopiesNothing) {
  std::string text;
  for (int s = 0; s < 2000; ++s) {
    text += "[s" + std::to_string(s) + "]\n";
    for (int k = 0; k < 50; ++k) text += "k" + std::to_string(k) + "=v\n";
  }
  text.reserve(text.size() + 4096);
  const char* const before = text.data();
  Document doc(std::move(text));
  const Text key = u("k7"), value = u("longer value");
  ASSERT_TRUE(doc.edit(u("s1999"), &key, &value));
  EXPECT_EQ(doc.bytes().data(), before) << "the edit spliced in place";
  Text v;
  ASSERT_TRUE(doc.lookup(u("s1999"), key, &v));
  EXPECT_EQ(v, value);
}

}  // namespace
