// INI files over the document (document.h) and the seam's file API: reads
// without a lock, writes under the file's exclusive lock through an atomic
// replacement; see profile.h.
#include "common/ini/profile.h"

#include <vector>

#include "os/file.h"
#include "os/target.h"

namespace zel {
namespace ini {

namespace {

Text toText(const unsigned short* s) { return s ? Text(s, text::u16len(s)) : Text(); }

// Reads the rest of an open file into *out, sized once from the file's size.
bool readOpen(int fd, std::string* out) {
  out->clear();
  const std::int64_t size = os::fileSize(fd);
  // A little room beyond the file lets small edits splice without reallocating.
  if (size > 0) out->reserve(static_cast<std::size_t>(size) + 4096);
  return os::readToEnd(fd, out);
}

// Reads the whole file; false when it cannot be opened or read.
bool readFile(const std::string& path, std::string* out) {
  const int fd = os::openUnlocked(path);
  if (fd == os::kInvalidFd) return false;
  const bool ok = readOpen(fd, out);
  os::closeFile(fd);
  return ok;
}

Document load(const unsigned short* path) {
  std::string raw;
  if (!readFile(text::utf16ToUtf8(path), &raw)) raw.clear();
  return Document(std::move(raw));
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

}  // namespace

std::uint32_t profileReadString(const unsigned short* section, const unsigned short* key,
                                const unsigned short* defaultValue, unsigned short* out,
                                std::uint32_t size, const unsigned short* path) {
  if (out == nullptr || size == 0) return 0;
  if (path == nullptr) {
    out[0] = 0;
    return 0;
  }
  const Document doc = load(path);
  if (section == nullptr) return copyList(doc.sectionNames(), out, size);
  if (key == nullptr) {
    std::vector<Text> names;
    doc.keyNames(toText(section), &names);
    return copyList(names, out, size);
  }
  Text value;
  if (!doc.lookup(toText(section), toText(key), &value)) value = toText(defaultValue);
  return copyOut(value, out, size);
}

std::uint32_t profileReadInt(const unsigned short* section, const unsigned short* key,
                             int defaultValue, const unsigned short* path) {
  const auto fallback = static_cast<std::uint32_t>(defaultValue);
  if (section == nullptr || key == nullptr || path == nullptr) return fallback;
  Text value;
  if (!load(path).lookup(toText(section), toText(key), &value) || value.empty()) return fallback;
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
  const Text keyText = toText(key);
  const Text valueText = toText(value);
  // Refused text fails before the file is touched.
  if (!Document::allows(toText(section), key ? &keyText : nullptr, value ? &valueText : nullptr)) return false;
  const bool deleting = key == nullptr || value == nullptr;
  // The file is replaced by the output-target rule (os/target.h): a link is
  // followed to the file it names, a device or FIFO is written through, a
  // folder is refused.
  os::OutputTarget target;
  if (!os::examineOutputTarget(text::utf16ToUtf8(path), &target)) return false;
  if (target.kind == os::TargetKind::kFolder) return false;
  if (target.kind == os::TargetKind::kThrough) {
    // Such a node holds no document to edit: the new one starts empty, and
    // there is nothing in it to delete.
    if (deleting) return true;
    Document doc{std::string()};
    if (!doc.edit(toText(section), &keyText, &valueText)) return false;
    const int fd = os::openThrough(target.path);
    if (fd == os::kInvalidFd) return false;
    const std::string& bytes = doc.bytes();
    const bool written = os::writeFile(fd, bytes.data(), bytes.size()) == bytes.size();
    os::closeFile(fd);
    return written;
  }
  const std::string& file = target.path;
  os::HeldFile held;
  switch (held.hold(file, !deleting)) {
    case os::HeldFile::kMissing:
      return true;  // nothing to delete
    case os::HeldFile::kFailed:
      return false;
    case os::HeldFile::kHeld:
      break;
  }
  // Holding the lock, this is the only writer of the file: a temporary copy
  // beside it is what a killed writer left.
  os::removeStaleReplacements(file);
  std::string raw;
  if (readOpen(held.fd(), &raw)) {
    Document doc(std::move(raw));
    if (doc.edit(toText(section), key ? &keyText : nullptr, value ? &valueText : nullptr)) {
      if (!doc.changed()) return true;
      const std::string& bytes = doc.bytes();
      if (os::replaceFile(file, bytes.data(), bytes.size(), held.mode())) return true;
    }
  }
  held.discardCreated(file);
  return false;
}

}  // namespace ini
}  // namespace zel
