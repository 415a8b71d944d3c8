// Helpers for the writer tests: temporary folders, UTF-16 literals, running
// peer tools, and a small reader of the records an archive holds, so the
// tests can look at the bytes the writer produced.
#ifndef ZEL_TESTS_ZIP_WRITER_SUPPORT_H
#define ZEL_TESTS_ZIP_WRITER_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/platform.h"

namespace zipwtest {

inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// UTF-16 copy of an ASCII or UTF-8 path (the tests only pass ASCII paths).
inline std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class TempDir : public zeltest::TempDir {
 public:
  TempDir() : zeltest::TempDir("zel-zipw") {}
};

// Paths are UTF-8.
inline std::string readAll(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command; returns its exit status and its combined output.
// Windows runs no peers: -1.
inline int run(const std::string& cmd, std::string* output = nullptr) {
#ifdef _WIN32
  if (output != nullptr) *output = "no shell commands on Windows: " + cmd;
  return -1;
#else
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

inline bool havePeer(const char* tool) {
  return zeltest::kCanRunPeers && run(std::string("command -v ") + tool + " >/dev/null") == 0;
}

// Deterministic test data: compressible text mixed with pseudo-random bytes.
inline std::string sampleData(std::size_t n, std::uint32_t seed = 1) {
  std::string s;
  s.reserve(n);
  std::uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    if ((x >> 28) < 10) {
      s += "the quick brown fox jumps over the lazy dog ";
    } else {
      for (int i = 0; i < 16; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
      }
    }
  }
  s.resize(n);
  return s;
}

inline std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
inline std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

struct Local {
  std::size_t at = 0;
  std::uint16_t flags = 0, method = 0, time = 0, date = 0, nameLength = 0, extraLength = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::string name, extra;
  std::size_t dataAt = 0;
};

struct Central {
  std::uint16_t madeBy = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0, internal = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0, external = 0, offset = 0;
  std::string name, extra;
};

struct Archive {
  std::size_t endAt = 0;
  std::uint16_t count = 0;
  std::uint32_t directorySize = 0, directoryOffset = 0;
  std::vector<Central> entries;
};

// Reads the end record (assumed to be the last 22 bytes) and the central
// directory it points to. Offsets are taken as positions within b.
inline Archive parseArchive(const std::string& b) {
  Archive a;
  EXPECT_GE(b.size(), 22u);
  if (b.size() < 22) return a;
  a.endAt = b.size() - 22;
  EXPECT_EQ(le32(b, a.endAt), 0x06054B50u);
  a.count = le16(b, a.endAt + 10);
  EXPECT_EQ(le16(b, a.endAt + 8), a.count);
  a.directorySize = le32(b, a.endAt + 12);
  a.directoryOffset = le32(b, a.endAt + 16);
  std::size_t p = a.directoryOffset;
  for (unsigned i = 0; i < a.count && p + 46 <= b.size(); ++i) {
    Central c;
    EXPECT_EQ(le32(b, p), 0x02014B50u);
    c.madeBy = le16(b, p + 4);
    c.needed = le16(b, p + 6);
    c.flags = le16(b, p + 8);
    c.method = le16(b, p + 10);
    c.time = le16(b, p + 12);
    c.date = le16(b, p + 14);
    c.crc = le32(b, p + 16);
    c.compressed = le32(b, p + 20);
    c.uncompressed = le32(b, p + 24);
    const std::uint16_t nl = le16(b, p + 28), xl = le16(b, p + 30), cl = le16(b, p + 32);
    c.internal = le16(b, p + 36);
    c.external = le32(b, p + 38);
    c.offset = le32(b, p + 42);
    c.name = b.substr(p + 46, nl);
    c.extra = b.substr(p + 46 + nl, xl);
    a.entries.push_back(c);
    p += 46 + nl + xl + cl;
  }
  return a;
}

inline Local parseLocal(const std::string& b, std::size_t at) {
  Local l;
  l.at = at;
  EXPECT_EQ(le32(b, at), 0x04034B50u);
  l.flags = le16(b, at + 6);
  l.method = le16(b, at + 8);
  l.time = le16(b, at + 10);
  l.date = le16(b, at + 12);
  l.crc = le32(b, at + 14);
  l.compressed = le32(b, at + 18);
  l.uncompressed = le32(b, at + 22);
  l.nameLength = le16(b, at + 26);
  l.extraLength = le16(b, at + 28);
  l.name = b.substr(at + 30, l.nameLength);
  l.extra = b.substr(at + 30 + l.nameLength, l.extraLength);
  l.dataAt = at + 30 + l.nameLength + l.extraLength;
  return l;
}

}  // namespace zipwtest

#endif  // ZEL_TESTS_ZIP_WRITER_SUPPORT_H
