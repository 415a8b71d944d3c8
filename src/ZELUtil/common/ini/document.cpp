// The INI document: line walking, lookups and in-place edits over the raw
// bytes; see document.h for the format and contract.
//
// Nothing is kept per line. A walk finds each line's byte range by its LF
// unit (no encoding here has 0x0A inside a multi-unit character) and tells
// comments, sections and keys by the line's first non-blank unit, which always
// begins a character; only names that are compared are decoded. An edit
// splices encoded bytes into the raw text, so every line it does not touch
// keeps its bytes.
#include "common/ini/document.h"

#include <cstring>
#include <utility>

#include "common/text/codepage.h"

namespace zel {
namespace ini {

namespace {

constexpr std::size_t kNpos = std::string::npos;

enum class LineKind { kBlank, kComment, kSection, kKey };

bool isBlank(unsigned c) { return c == ' ' || c == '\t'; }

unsigned short asciiLower(unsigned short c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool sameName(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

Text trim(const Text& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Text asciiText(const char* s) {
  Text t;
  for (; *s; ++s) t.push_back(static_cast<unsigned char>(*s));
  return t;
}

Text unquote(const Text& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

bool containsAny(const Text& t, const char* units) {
  for (unsigned short c : t) {
    for (const char* u = units; *u; ++u) {
      if (c == static_cast<unsigned char>(*u)) return true;
    }
  }
  return false;
}

bool isValidUtf8(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t used = 0;
    const unsigned cp = text::decodeUtf8(p + i, n - i, &used);
    // A replacement character is only valid when it was spelt out (EF BF BD).
    if (cp == text::kReplacementChar && !(used == 3 && p[i] == 0xEF)) return false;
    i += used;
  }
  return true;
}

}  // namespace

struct Document::Line {
  std::size_t begin = 0;        // raw offset of the line's first byte
  std::size_t contentEnd = 0;   // raw offset of its line break (or of the end)
  std::size_t end = 0;          // raw offset just past its line break
  std::size_t afterEq = kNpos;  // raw offset of the value after the first "=", for keys
  LineKind kind = LineKind::kBlank;
  Text name;   // section or key name, trimmed (when asked for)
  Text value;  // key value, trimmed, quotes still on (when asked for)
};

// What one walk learns about a section and a key in it.
struct Document::Found {
  bool section = false;  // the section exists
  Line header;           // its header line
  bool key = false;      // the key exists in it
  Line entry;            // the key's line
  Line lastEntry;        // the section's last key line, or its header
  bool any = false;      // the document has lines
  Line last;             // the document's last line
};

Encoding detectEncoding(const char* bytes, std::size_t n) {
  if (n >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) return Encoding::kUtf8Bom;
  if (n >= 2 && std::memcmp(bytes, "\xFF\xFE", 2) == 0) return Encoding::kUtf16Le;
  return isValidUtf8(bytes, n) ? Encoding::kUtf8 : Encoding::kGbk;
}

Document::Document(std::string bytes) : raw_(std::move(bytes)) {
  encoding_ = detectEncoding(raw_.data(), raw_.size());
  bodyStart_ = encoding_ == Encoding::kUtf8Bom ? 3 : encoding_ == Encoding::kUtf16Le ? 2 : 0;
}

std::string Document::release() {
  std::string out = std::move(raw_);
  raw_.clear();
  return out;
}

unsigned Document::unitAt(std::size_t i) const {
  const auto lo = static_cast<unsigned char>(raw_[i]);
  if (unit() == 1) return lo;
  return lo | (static_cast<unsigned>(static_cast<unsigned char>(raw_[i + 1])) << 8);
}

Text Document::decode(std::size_t from, std::size_t to) const {
  Text out;
  const char* s = raw_.data() + from;
  switch (encoding_) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom:
      text::utf8ToUtf16(s, to - from, out);
      break;
    case Encoding::kGbk:
      text::gbkToUtf16(s, to - from, out);
      break;
    case Encoding::kUtf16Le:
      for (std::size_t i = from; i + 1 < to; i += 2) out.push_back(static_cast<unsigned short>(unitAt(i)));
      break;
  }
  return out;
}

std::string Document::encode(const Text& t) const {
  std::string out;
  switch (encoding_) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom:
      text::utf16ToUtf8(t.data(), t.size(), out);
      break;
    case Encoding::kGbk:
      text::utf16ToGbk(t.data(), t.size(), out);
      break;
    case Encoding::kUtf16Le:
      for (unsigned short u : t) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
      }
      break;
  }
  return out;
}

// Encodes t, or returns false when the encoding cannot hold it exactly (a
// character outside code page 936, a lone surrogate in UTF-8).
bool Document::encodeExactly(const Text& t, std::string* out) const {
  *out = encode(t);
  Text back;
  switch (encoding_) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom:
      text::utf8ToUtf16(out->data(), out->size(), back);
      break;
    case Encoding::kGbk:
      text::gbkToUtf16(out->data(), out->size(), back);
      break;
    case Encoding::kUtf16Le:
      return true;
  }
  return back == t;
}

const std::string& Document::lineBreak() {
  if (!lineBreak_.empty()) return lineBreak_;
  std::size_t pos = bodyStart_;
  Line line;
  while (nextLine(&pos, &line)) {
    if (line.end != line.contentEnd) {
      lineBreak_ = raw_.substr(line.contentEnd, line.end - line.contentEnd);
      return lineBreak_;
    }
  }
  lineBreak_ = encode(asciiText("\n"));
  return lineBreak_;
}

// The line starting at *pos, which moves past it; false at the end.
bool Document::nextLine(std::size_t* pos, Line* line) const {
  const std::size_t u = unit();
  const std::size_t size = raw_.size();
  if (*pos >= size) return false;
  line->begin = *pos;
  std::size_t lf = kNpos;
  if (u == 1) {
    const void* hit = std::memchr(raw_.data() + *pos, '\n', size - *pos);
    if (hit != nullptr) lf = static_cast<std::size_t>(static_cast<const char*>(hit) - raw_.data());
  } else {
    for (std::size_t i = *pos; i + u <= size; i += u) {
      if (unitAt(i) == '\n') {
        lf = i;
        break;
      }
    }
  }
  if (lf != kNpos) {
    line->contentEnd = lf;
    line->end = lf + u;
    if (lf >= *pos + u && unitAt(lf - u) == '\r') line->contentEnd = lf - u;
  } else {
    // The last line has no break (an odd byte ending a UTF-16 file stays with it).
    line->contentEnd = line->end = size;
  }
  *pos = line->end;
  line->afterEq = kNpos;
  line->name.clear();
  line->value.clear();
  classify(line, false);
  return true;
}

// Sets the line's kind from its first non-blank unit; with `names`, also the
// trimmed name (and for a key the value and where the old value starts).
void Document::classify(Line* line, bool names) const {
  const std::size_t u = unit();
  std::size_t i = line->begin;
  while (i + u <= line->contentEnd && isBlank(unitAt(i))) i += u;
  if (i + u > line->contentEnd) {
    line->kind = LineKind::kBlank;
    return;
  }
  const unsigned first = unitAt(i);
  if (first == ';' || first == '#') {
    line->kind = LineKind::kComment;
    return;
  }
  line->kind = first == '[' ? LineKind::kSection : LineKind::kKey;
  if (!names) return;
  const Text t = trim(decode(line->begin, line->contentEnd));
  if (line->kind == LineKind::kSection) {
    const std::size_t close = t.find(']');
    line->name = trim(t.substr(1, close == Text::npos ? Text::npos : close - 1));
    return;
  }
  const std::size_t eq = t.find('=');
  line->name = trim(t.substr(0, eq));
  if (eq == Text::npos) return;
  line->value = trim(t.substr(eq + 1));
  // "=" never occurs inside a multi-unit character of these encodings, so the
  // first "=" unit in the raw line is the text's first "=".
  for (std::size_t j = line->begin; j + u <= line->contentEnd; j += u) {
    if (unitAt(j) == '=') {
      // The blanks before the old value stay, so "key = old" becomes "key = new".
      std::size_t k = j + u;
      while (k + u <= line->contentEnd && isBlank(unitAt(k))) k += u;
      line->afterEq = k;
      break;
    }
  }
}

// One walk: the first section named `section`, its last entry, and in it the
// first entry named *key (when key is given); the document's last line.
Document::Found Document::locate(const Text& section, const Text* key) const {
  Found f;
  std::size_t pos = bodyStart_;
  Line line;
  bool inside = false;
  while (nextLine(&pos, &line)) {
    f.any = true;
    if (line.kind == LineKind::kSection) {
      if (inside) {
        inside = false;
      } else if (!f.section) {
        classify(&line, true);
        if (sameName(line.name, section)) {
          f.section = inside = true;
          f.header = line;
          f.lastEntry = line;
        }
      }
    } else if (inside && line.kind == LineKind::kKey) {
      f.lastEntry = line;
      if (key != nullptr && !f.key) {
        classify(&line, true);
        if (sameName(line.name, *key)) {
          f.key = true;
          f.entry = line;
        }
      }
    }
    f.last = line;
  }
  return f;
}

bool Document::lookup(const Text& section, const Text& key, Text* value) const {
  const Text k = trim(key);
  const Found f = locate(trim(section), &k);
  if (!f.key) return false;
  *value = unquote(f.entry.value);
  return true;
}

std::vector<Text> Document::sectionNames() const {
  std::vector<Text> names;
  std::size_t pos = bodyStart_;
  Line line;
  while (nextLine(&pos, &line)) {
    if (line.kind != LineKind::kSection) continue;
    classify(&line, true);
    names.push_back(line.name);
  }
  return names;
}

bool Document::keyNames(const Text& section, std::vector<Text>* names) const {
  const Text wanted = trim(section);
  std::size_t pos = bodyStart_;
  Line line;
  bool inside = false, found = false;
  while (nextLine(&pos, &line)) {
    if (line.kind == LineKind::kSection) {
      if (inside) break;
      classify(&line, true);
      inside = found = sameName(line.name, wanted);
    } else if (inside && line.kind == LineKind::kKey) {
      classify(&line, true);
      names->push_back(line.name);
    }
  }
  return found;
}

bool Document::allows(const Text& sectionIn, const Text* keyIn, const Text* value) {
  const Text section = trim(sectionIn);
  const Text key = keyIn != nullptr ? trim(*keyIn) : Text();
  // Texts that would read back as other lines, sections or keys are refused.
  if (containsAny(section, "\r\n]")) return false;
  if (keyIn != nullptr) {
    const bool looksLikeOtherLine = !key.empty() && (key[0] == '[' || key[0] == ';' || key[0] == '#');
    if (containsAny(key, "\r\n=") || looksLikeOtherLine) return false;
  }
  return value == nullptr || !containsAny(*value, "\r\n");
}

bool Document::edit(const Text& sectionIn, const Text* keyIn, const Text* value) {
  if (!allows(sectionIn, keyIn, value)) return false;
  const Text section = trim(sectionIn);
  const Text key = keyIn != nullptr ? trim(*keyIn) : Text();

  // A UTF-16 document of odd length ends in half a unit, which reads as
  // nothing. It is set aside and put back at the very end, so that text added
  // after the last line stays aligned to whole units.
  std::string stray;
  if (encoding_ == Encoding::kUtf16Le && raw_.size() % 2 != 0) {
    stray = raw_.substr(raw_.size() - 1);
    raw_.pop_back();
  }
  struct PutBack {
    std::string& raw;
    const std::string& stray;
    ~PutBack() { raw += stray; }
  } putBack{raw_, stray};

  const Found f = locate(section, keyIn != nullptr ? &key : nullptr);
  if (keyIn == nullptr) {
    // The section goes from its header to its last entry: blank lines and
    // comments after that lead into whatever follows, so they stay.
    if (f.section) {
      raw_.erase(f.header.begin, f.lastEntry.end - f.header.begin);
      changed_ = true;
    }
  } else if (value == nullptr) {
    if (f.key) {
      raw_.erase(f.entry.begin, f.entry.end - f.entry.begin);
      changed_ = true;
    }
  } else {
    std::string valueBytes;
    if (!encodeExactly(*value, &valueBytes)) return false;
    if (f.key) {
      // The key's own spelling and spacing up to "=" are kept.
      std::size_t keep = f.entry.afterEq;
      if (keep == kNpos) {
        keep = f.entry.contentEnd;
        valueBytes.insert(0, encode(asciiText("=")));
      }
      if (raw_.compare(keep, f.entry.contentEnd - keep, valueBytes) != 0) {
        raw_.replace(keep, f.entry.contentEnd - keep, valueBytes);
        changed_ = true;
      }
    } else {
      Text entryText = key;
      entryText.push_back('=');
      entryText += *value;
      std::string entryBytes;
      if (!encodeExactly(entryText, &entryBytes)) return false;
      const std::string br = lineBreak();
      if (f.section) {
        // After the section's last entry (or its header), before any blank
        // lines and comments that lead into the next section.
        const Line& line = f.lastEntry;
        std::string insert = line.end == line.contentEnd ? br : std::string();
        insert += entryBytes;
        insert += br;
        raw_.insert(line.end, insert);
        changed_ = true;
      } else {
        Text headerText;
        headerText.push_back('[');
        headerText += section;
        headerText.push_back(']');
        std::string headerBytes;
        if (!encodeExactly(headerText, &headerBytes)) return false;
        std::string add;
        if (f.any) {
          if (f.last.end == f.last.contentEnd) add += br;
          if (f.last.kind != LineKind::kBlank) add += br;  // a blank line between sections
        }
        add += headerBytes;
        add += br;
        add += entryBytes;
        add += br;
        raw_ += add;
        changed_ = true;
      }
    }
  }
  // A GBK document is told from UTF-8 only by byte sequences UTF-8 does not
  // allow, and many GBK codes are well-formed UTF-8 (CB B5, for one). When an
  // edit has removed the last such sequence, the GBK bytes would read back as
  // other characters; the text then becomes UTF-8, which reads back as
  // written. Text still recognised as GBK, or not clean GBK, keeps its bytes.
  if (changed_ && encoding_ == Encoding::kGbk && detectEncoding(raw_.data(), raw_.size()) != Encoding::kGbk &&
      text::isValidGbk(raw_.data(), raw_.size())) {
    std::string utf8;
    text::gbkToUtf8(raw_.data(), raw_.size(), utf8);
    raw_ = std::move(utf8);
    encoding_ = Encoding::kUtf8;
    lineBreak_.clear();
  }
  return true;
}

}  // namespace ini
}  // namespace zel
