// INI engine: parsing into raw lines, lookups, line-level edits, and the locked
// atomic replacement of the file; see profile.h for the format and contract.
//
// A file is kept as its raw bytes plus an index of its lines (byte ranges),
// each decoded to UTF-16 only for matching. An edit splices encoded bytes into
// the raw text, so every line it does not touch is written back unchanged.
#include "common/ini/profile.h"

#include <vector>

#include "common/text/codepage.h"
#include "common/text/utf.h"
#include "os/file.h"

namespace zel {
namespace ini {

namespace {

using text::decodeUtf8;
using text::gbkToUtf16;
using text::gbkToUtf8;
using text::isValidGbk;
using text::kReplacementChar;
using text::u16len;
using text::utf16ToGbk;
using text::utf16ToUtf8;
using text::utf8ToUtf16;
using Text = text::U16String;

constexpr std::size_t kNpos = std::string::npos;

bool isBlank(unsigned short c) { return c == ' ' || c == '\t'; }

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

Text toText(const unsigned short* s) { return s ? Text(s, u16len(s)) : Text(); }

Text asciiText(const char* s) {
  Text t;
  for (; *s; ++s) t.push_back(static_cast<unsigned char>(*s));
  return t;
}

bool isValidUtf8(const std::string& s, std::size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = from; i < s.size();) {
    std::size_t used = 0;
    const unsigned cp = decodeUtf8(p + i, s.size() - i, &used);
    // A replacement character is only valid when it was spelt out (EF BF BD).
    if (cp == kReplacementChar && !(used == 3 && p[i] == 0xEF)) return false;
    i += used;
  }
  return true;
}

// ---- the parsed file ------------------------------------------------------

enum class LineKind { kBlank, kComment, kSection, kKey };

struct Line {
  std::size_t begin = 0;       // raw offset of the line's first byte
  std::size_t contentEnd = 0;  // raw offset of its line break (or of the end)
  std::size_t end = 0;         // raw offset just past its line break
  std::size_t afterEq = kNpos;  // raw offset of the value after the first "=", for keys
  LineKind kind = LineKind::kBlank;
  Text name;   // section or key name, trimmed
  Text value;  // key value, trimmed, quotes still on
};

struct Profile {
  std::string raw;
  ProfileEncoding encoding = ProfileEncoding::kUtf8;
  std::size_t bodyStart = 0;  // past the byte-order mark
  std::vector<Line> lines;
  std::string lineBreak;  // raw bytes of the file's first line break

  std::size_t unit() const { return encoding == ProfileEncoding::kUtf16Le ? 2 : 1; }
  // The code unit at raw offset i (a byte, or a little-endian 16-bit unit).
  unsigned unitAt(std::size_t i) const {
    const auto lo = static_cast<unsigned char>(raw[i]);
    if (unit() == 1) return lo;
    return lo | (static_cast<unsigned>(static_cast<unsigned char>(raw[i + 1])) << 8);
  }
};

Text decode(const Profile& p, std::size_t from, std::size_t to) {
  Text out;
  const char* s = p.raw.data() + from;
  switch (p.encoding) {
    case ProfileEncoding::kUtf8:
    case ProfileEncoding::kUtf8Bom:
      utf8ToUtf16(s, to - from, out);
      break;
    case ProfileEncoding::kGbk:
      gbkToUtf16(s, to - from, out);
      break;
    case ProfileEncoding::kUtf16Le:
      for (std::size_t i = from; i + 1 < to; i += 2) out.push_back(static_cast<unsigned short>(p.unitAt(i)));
      break;
  }
  return out;
}

std::string encode(ProfileEncoding encoding, const Text& t) {
  std::string out;
  switch (encoding) {
    case ProfileEncoding::kUtf8:
    case ProfileEncoding::kUtf8Bom:
      utf16ToUtf8(t.data(), t.size(), out);
      break;
    case ProfileEncoding::kGbk:
      utf16ToGbk(t.data(), t.size(), out);
      break;
    case ProfileEncoding::kUtf16Le:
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
bool encodeExactly(const Profile& p, const Text& t, std::string* out) {
  *out = encode(p.encoding, t);
  Profile probe;
  probe.encoding = p.encoding;
  probe.raw = *out;
  return decode(probe, 0, out->size()) == t;
}

void classify(const Profile& p, Line* line) {
  const Text text = decode(p, line->begin, line->contentEnd);
  const Text t = trim(text);
  if (t.empty()) {
    line->kind = LineKind::kBlank;
  } else if (t[0] == ';' || t[0] == '#') {
    line->kind = LineKind::kComment;
  } else if (t[0] == '[') {
    line->kind = LineKind::kSection;
    const std::size_t close = t.find(']');
    line->name = trim(t.substr(1, close == Text::npos ? Text::npos : close - 1));
  } else {
    line->kind = LineKind::kKey;
    const std::size_t eq = t.find('=');
    line->name = trim(t.substr(0, eq));
    if (eq != Text::npos) {
      line->value = trim(t.substr(eq + 1));
      // "=" never occurs inside a multi-unit character of these encodings,
      // so the first "=" unit in the raw line is the text's first "=".
      for (std::size_t i = line->begin; i + p.unit() <= line->contentEnd; i += p.unit()) {
        if (p.unitAt(i) == '=') {
          // The blanks before the old value stay, so "key = old" becomes "key = new".
          std::size_t j = i + p.unit();
          while (j + p.unit() <= line->contentEnd && isBlank(static_cast<unsigned short>(p.unitAt(j)))) {
            j += p.unit();
          }
          line->afterEq = j;
          break;
        }
      }
    }
  }
}

Profile parse(std::string raw) {
  Profile p;
  p.raw = std::move(raw);
  p.encoding = detectProfileEncoding(p.raw);
  if (p.encoding == ProfileEncoding::kUtf8Bom) p.bodyStart = 3;
  if (p.encoding == ProfileEncoding::kUtf16Le) p.bodyStart = 2;
  const std::size_t u = p.unit();
  std::size_t pos = p.bodyStart;
  while (pos < p.raw.size()) {
    Line line;
    line.begin = pos;
    std::size_t lf = pos;
    while (lf + u <= p.raw.size() && p.unitAt(lf) != '\n') lf += u;
    if (lf + u <= p.raw.size()) {
      line.contentEnd = lf;
      line.end = lf + u;
      if (lf >= pos + u && p.unitAt(lf - u) == '\r') line.contentEnd = lf - u;
      if (p.lineBreak.empty()) p.lineBreak = p.raw.substr(line.contentEnd, line.end - line.contentEnd);
    } else {
      // The last line has no break (an odd byte ending a UTF-16 file stays with it).
      line.contentEnd = line.end = p.raw.size();
    }
    classify(p, &line);
    p.lines.push_back(std::move(line));
    pos = p.lines.back().end;
  }
  if (p.lineBreak.empty()) p.lineBreak = encode(p.encoding, asciiText("\n"));
  return p;
}

// The first section named `name`, or kNpos.
std::size_t findSection(const Profile& p, const Text& name) {
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    if (p.lines[i].kind == LineKind::kSection && sameName(p.lines[i].name, name)) return i;
  }
  return kNpos;
}

// One past the last line of the section whose header is at `header`.
std::size_t sectionEnd(const Profile& p, std::size_t header) {
  std::size_t i = header + 1;
  while (i < p.lines.size() && p.lines[i].kind != LineKind::kSection) ++i;
  return i;
}

// The first entry named `key` in the section at `header`, or kNpos.
std::size_t findKey(const Profile& p, std::size_t header, const Text& key) {
  const std::size_t end = sectionEnd(p, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (p.lines[i].kind == LineKind::kKey && sameName(p.lines[i].name, key)) return i;
  }
  return kNpos;
}

Text unquote(const Text& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// ---- file access ------------------------------------------------------------

std::string pathBytes(const unsigned short* path) { return utf16ToUtf8(path); }

// Reads the whole file; false when it cannot be opened or read. Readers take
// no lock: writers only ever replace the file whole.
bool readFile(const std::string& path, std::string* out) {
  const int fd = os::openUnlocked(path);
  if (fd == os::kInvalidFd) return false;
  out->clear();
  const bool ok = os::readToEnd(fd, out);
  os::closeFile(fd);
  return ok;
}

// ---- edits -------------------------------------------------------------------

bool containsAny(const Text& t, const char* units) {
  for (unsigned short c : t) {
    for (const char* u = units; *u; ++u) {
      if (c == static_cast<unsigned char>(*u)) return true;
    }
  }
  return false;
}

// The new contents of p after the edit, or false when the edit cannot be
// written in the file's encoding. `key` null deletes the section, `value`
// null deletes the key.
bool applyEdit(const Profile& p, const Text& section, const Text* key, const Text* value,
               std::string* out) {
  const std::string& raw = p.raw;
  const std::size_t header = findSection(p, section);

  if (key == nullptr) {
    if (header == kNpos) {
      *out = raw;
      return true;
    }
    // Blank lines and comments that end the section lead into whatever
    // follows it, so they stay.
    std::size_t last = sectionEnd(p, header);
    while (last > header + 1 && (p.lines[last - 1].kind == LineKind::kBlank ||
                                 p.lines[last - 1].kind == LineKind::kComment)) {
      --last;
    }
    const std::size_t from = p.lines[header].begin;
    const std::size_t to = p.lines[last - 1].end;
    *out = raw.substr(0, from) + raw.substr(to);
    return true;
  }

  const std::size_t entry = header == kNpos ? kNpos : findKey(p, header, *key);
  if (value == nullptr) {
    *out = raw;
    if (entry != kNpos) out->erase(p.lines[entry].begin, p.lines[entry].end - p.lines[entry].begin);
    return true;
  }

  std::string valueBytes;
  if (!encodeExactly(p, *value, &valueBytes)) return false;

  if (entry != kNpos) {
    // The key's own spelling and spacing up to "=" are kept.
    const Line& line = p.lines[entry];
    std::string eq;
    std::size_t keep = line.afterEq;
    if (keep == kNpos) {
      keep = line.contentEnd;
      eq = encode(p.encoding, asciiText("="));
    }
    *out = raw.substr(0, keep) + eq + valueBytes + raw.substr(line.contentEnd);
    return true;
  }

  Text entryText = *key;
  entryText.push_back('=');
  entryText += *value;
  std::string entryBytes;
  if (!encodeExactly(p, entryText, &entryBytes)) return false;

  if (header != kNpos) {
    // After the section's last entry (or its header), before any blank lines
    // and comments that lead into the next section.
    std::size_t after = header;
    const std::size_t end = sectionEnd(p, header);
    for (std::size_t i = header + 1; i < end; ++i) {
      if (p.lines[i].kind == LineKind::kKey) after = i;
    }
    const Line& line = p.lines[after];
    const std::string terminate = line.end == line.contentEnd ? p.lineBreak : std::string();
    *out = raw.substr(0, line.end) + terminate + entryBytes + p.lineBreak + raw.substr(line.end);
    return true;
  }

  Text headerText;
  headerText.push_back('[');
  headerText += section;
  headerText.push_back(']');
  std::string headerBytes;
  if (!encodeExactly(p, headerText, &headerBytes)) return false;
  *out = raw;
  if (!p.lines.empty()) {
    const Line& last = p.lines.back();
    if (last.end == last.contentEnd) *out += p.lineBreak;
    if (last.kind != LineKind::kBlank) *out += p.lineBreak;  // a blank line between sections
  }
  *out += headerBytes + p.lineBreak + entryBytes + p.lineBreak;
  return true;
}

// A GBK file is told from UTF-8 only by byte sequences UTF-8 does not allow,
// and many GBK codes are well-formed UTF-8 (CB B5, for one). When an edit has
// removed the last such sequence, the GBK bytes would read back as other
// characters; the text then goes to the file as UTF-8, which is read back as
// written. A file still recognised as GBK, or one that does not decode as GBK
// cleanly, keeps its bytes.
void keepGbkText(std::string* bytes) {
  if (detectProfileEncoding(*bytes) == ProfileEncoding::kGbk) return;
  if (!isValidGbk(bytes->data(), bytes->size())) return;
  std::string utf8;
  gbkToUtf8(bytes->data(), bytes->size(), utf8);
  *bytes = std::move(utf8);
}

std::uint32_t copyOut(const Text& text, unsigned short* out, std::uint32_t size) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(out, n);
  out[n] = 0;
  return static_cast<std::uint32_t>(n);
}

// Copies names as a list: each name terminated, one more zero at the end.
std::uint32_t copyList(const std::vector<Text>& names, unsigned short* out, std::uint32_t size) {
  Text all;
  for (const Text& n : names) {
    all += n;
    all.push_back(0);
  }
  if (size < 2) {
    if (size == 1) out[0] = 0;
    return 0;
  }
  if (all.size() + 1 <= size) {
    all.copy(out, all.size());
    out[all.size()] = 0;
    return static_cast<std::uint32_t>(all.size());
  }
  all.copy(out, size - 2);
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

// Looks the value up; false when the file, the section or the key is missing.
bool lookup(const Profile& p, const Text& section, const Text& key, Text* value) {
  const std::size_t header = findSection(p, section);
  if (header == kNpos) return false;
  const std::size_t entry = findKey(p, header, key);
  if (entry == kNpos) return false;
  *value = unquote(p.lines[entry].value);
  return true;
}

}  // namespace

ProfileEncoding detectProfileEncoding(const std::string& bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return ProfileEncoding::kUtf8Bom;
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) return ProfileEncoding::kUtf16Le;
  return isValidUtf8(bytes, 0) ? ProfileEncoding::kUtf8 : ProfileEncoding::kGbk;
}

std::uint32_t profileReadString(const unsigned short* section, const unsigned short* key,
                                const unsigned short* defaultValue, unsigned short* out,
                                std::uint32_t size, const unsigned short* path) {
  if (out == nullptr || size == 0) return 0;
  if (path == nullptr) {
    out[0] = 0;
    return 0;
  }
  std::string raw;
  if (!readFile(pathBytes(path), &raw)) raw.clear();
  const Profile p = parse(std::move(raw));

  if (section == nullptr || key == nullptr) {
    std::vector<Text> names;
    const std::size_t header = section ? findSection(p, trim(toText(section))) : kNpos;
    if (section == nullptr || header != kNpos) {
      const std::size_t from = section ? header + 1 : 0;
      const std::size_t to = section ? sectionEnd(p, header) : p.lines.size();
      const LineKind kind = section ? LineKind::kKey : LineKind::kSection;
      for (std::size_t i = from; i < to; ++i) {
        if (p.lines[i].kind == kind) names.push_back(p.lines[i].name);
      }
    }
    return copyList(names, out, size);
  }

  Text value;
  if (!lookup(p, trim(toText(section)), trim(toText(key)), &value)) value = toText(defaultValue);
  return copyOut(value, out, size);
}

std::uint32_t profileReadInt(const unsigned short* section, const unsigned short* key,
                             int defaultValue, const unsigned short* path) {
  const auto fallback = static_cast<std::uint32_t>(defaultValue);
  if (section == nullptr || key == nullptr || path == nullptr) return fallback;
  std::string raw;
  if (!readFile(pathBytes(path), &raw)) return fallback;
  Text value;
  if (!lookup(parse(std::move(raw)), trim(toText(section)), trim(toText(key)), &value) || value.empty()) {
    return fallback;
  }
  std::size_t i = 0;
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') negative = value[i++] == '-';
  std::uint32_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) n = n * 10u + (value[i] - '0');
  return negative ? 0u - n : n;
}

bool profileWriteString(const unsigned short* section, const unsigned short* key,
                        const unsigned short* value, const unsigned short* path) {
  if (section == nullptr || path == nullptr) return false;
  const Text sectionName = trim(toText(section));
  const Text keyName = trim(toText(key));
  const Text valueText = toText(value);
  // Texts that would read back as other lines, sections or keys are refused.
  if (containsAny(sectionName, "\r\n]")) return false;
  const bool keyLooksLikeOtherLine =
      !keyName.empty() && (keyName[0] == '[' || keyName[0] == ';' || keyName[0] == '#');
  if (key != nullptr && (containsAny(keyName, "\r\n=") || keyLooksLikeOtherLine)) return false;
  if (value != nullptr && containsAny(valueText, "\r\n")) return false;

  const std::string file = pathBytes(path);
  const bool deleting = key == nullptr || value == nullptr;
  os::HeldFile locked;
  switch (locked.hold(file, !deleting)) {
    case os::HeldFile::kMissing:
      return true;  // nothing to delete
    case os::HeldFile::kFailed:
      return false;
    case os::HeldFile::kHeld:
      break;
  }
  std::string raw;
  std::string updated;
  bool edited = os::readToEnd(locked.fd(), &raw);
  if (edited) {
    // A UTF-16 file of odd length ends in half a unit, which reads as nothing.
    // It is set aside and put back at the very end, so that text added after
    // the last line stays aligned to whole units.
    std::string text = raw;
    std::string strayByte;
    if (text.size() % 2 != 0 && detectProfileEncoding(text) == ProfileEncoding::kUtf16Le) {
      strayByte = text.substr(text.size() - 1);
      text.pop_back();
    }
    const Profile profile = parse(std::move(text));
    edited = applyEdit(profile, sectionName, key ? &keyName : nullptr, value ? &valueText : nullptr,
                       &updated);
    if (edited && profile.encoding == ProfileEncoding::kGbk) keepGbkText(&updated);
    updated += strayByte;
  }
  if (edited && updated == raw) return true;
  if (edited && os::replaceFile(file, updated.data(), updated.size(), locked.mode())) return true;
  locked.discardCreated(file);
  return false;
}

}  // namespace ini
}  // namespace zel
