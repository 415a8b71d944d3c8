// An INI document in memory: the bytes of one file, read and edited in place,
// without any file access (common/ini/profile.h does the files).
//
// Format. A document is a sequence of lines ending in LF or CR LF. "[name]"
// opens a section; "key=value" inside a section is an entry (a line without
// "=" is a key with an empty value); a line whose first non-blank character is
// ";" or "#" is a comment; lines before the first section belong to none.
// Section and key names are compared without ASCII case, after trimming blanks
// (space and tab); the first matching section, and in it the first matching
// key, wins. A value read back is trimmed of surrounding blanks and then of
// one pair of matching quotes ('...' or "...").
//
// Encodings. The bytes are read as they come: UTF-8 with or without a
// byte-order mark, UTF-16LE with its mark, and text without a mark that is not
// valid UTF-8 as code page 936. An empty document is UTF-8 without a mark. An
// edit keeps the encoding, the byte-order mark and the line breaks. The one
// exception: a code page 936 document whose edited bytes would pass for UTF-8
// (and so read back as other characters) is rewritten as UTF-8.
//
// Memory. The document holds the bytes and nothing per line: every query and
// edit walks the lines afresh, decoding only the names it compares, and an
// edit splices the bytes in place. So a document costs its size plus the room
// its edits add.
#ifndef ZELUTIL_COMMON_INI_DOCUMENT_H
#define ZELUTIL_COMMON_INI_DOCUMENT_H

#include <cstddef>
#include <string>
#include <vector>

#include "common/text/utf.h"

namespace zel {
namespace ini {

using Text = text::U16String;

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kGbk };

// The encoding a document with these bytes is read and written in.
Encoding detectEncoding(const char* bytes, std::size_t n);

class Document {
 public:
  // Takes the bytes of a file (empty for a file that does not exist).
  explicit Document(std::string bytes);

  Encoding encoding() const { return encoding_; }
  const std::string& bytes() const { return raw_; }
  // Gives the bytes away; the document is empty afterwards.
  std::string release();

  // The value of key in section (names as given, trimmed here); false when
  // the section or the key is missing.
  bool lookup(const Text& section, const Text& key, Text* value) const;
  // The names of every section, in order.
  std::vector<Text> sectionNames() const;
  // The key names of the first section named `section`; false when there is
  // no such section.
  bool keyNames(const Text& section, std::vector<Text>* names) const;

  // Sets key in section to value, adding the section or the key as needed:
  // after the section's last entry, or a new section at the end. Deletes the
  // key (value null) or the whole section with its entries (key null).
  // Deleting what does not exist changes nothing. Returns false, leaving the
  // document as it was, for text the format cannot hold (a line break, "]" in
  // a section name, "=" in a key name, a key name starting with "[", ";" or
  // "#") or that the document's encoding cannot represent.
  bool edit(const Text& section, const Text* key, const Text* value);
  // False for names and values the format cannot hold (the first cases that
  // edit refuses; whether the encoding holds them is the document's to say).
  static bool allows(const Text& section, const Text* key, const Text* value);
  // True once an edit has changed the bytes.
  bool changed() const { return changed_; }

 private:
  struct Line;
  struct Found;
  bool nextLine(std::size_t* pos, Line* line) const;
  void classify(Line* line, bool names) const;
  Text decode(std::size_t from, std::size_t to) const;
  std::string encode(const Text& t) const;
  bool encodeExactly(const Text& t, std::string* out) const;
  Found locate(const Text& section, const Text* key) const;
  std::size_t unit() const { return encoding_ == Encoding::kUtf16Le ? 2 : 1; }
  unsigned unitAt(std::size_t i) const;
  const std::string& lineBreak();

  std::string raw_;
  Encoding encoding_;
  std::size_t bodyStart_;  // past the byte-order mark
  std::string lineBreak_;  // bytes of the first line break; empty until needed
  bool changed_ = false;
};

}  // namespace ini
}  // namespace zel

#endif  // ZELUTIL_COMMON_INI_DOCUMENT_H
