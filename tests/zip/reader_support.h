// Helpers shared by the reader tests: temporary folders, files, UTF-16 names
// and peer archivers run through the shell.
#ifndef ZEL_TESTS_ZIP_READER_SUPPORT_H
#define ZEL_TESTS_ZIP_READER_SUPPORT_H

#include <zelUtil/zip/ZipReader.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text/utf.h"
#include "support/platform.h"

namespace readertest {

namespace fs = std::filesystem;
using U16 = zel::text::U16String;

inline U16 u16(const std::string& s) { return zel::text::utf8ToUtf16(s); }
inline std::string u8(const unsigned short* s) { return zel::text::utf16ToUtf8(s); }

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir : public zeltest::TempDir {
 public:
  TempDir() : zeltest::TempDir("zel-reader") {}
  std::string operator/(const std::string& name) const { return file(name); }
};

// Paths are UTF-8 (u8path, so that Windows does not read them in its ANSI
// code page).
inline void writeFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::u8path(path).parent_path());
  std::ofstream(fs::u8path(path), std::ios::binary) << data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command; true when it exits with 0. Windows runs no peers.
inline bool sh(const std::string& cmd) { return zeltest::kCanRunPeers && std::system(cmd.c_str()) == 0; }

inline bool havePeer(const std::string& tool) { return sh("command -v " + tool + " >/dev/null 2>&1"); }

// Runs a Python 3 script (given as text) with the arguments appended.
inline bool python(const TempDir& dir, const std::string& script, const std::string& args = "") {
  static int n = 0;
  const std::string file = dir / ("gen" + std::to_string(n++) + ".py");
  writeFile(file, script);
  return sh("python3 '" + file + "' " + args);
}

// Bytes that compress somewhat, from a fixed seed.
inline std::string sampleBytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>((x >> 16) % 23 + 'a');
  }
  return out;
}

inline std::uint64_t fileTime(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// Unix seconds of a FILETIME.
inline std::int64_t unixOf(const FILETIME& ft) {
  return static_cast<std::int64_t>(fileTime(ft) / 10000000ULL) - 11644473600LL;
}

// Opens an archive file by its UTF-8 path.
inline HZIP openFile(const std::string& path, const char* password = nullptr) {
  return OpenZip(u16(path).c_str(), password);
}

// Extracts every item under dir by its listed (cleaned) name; returns the
// first failing result, or ZIPRES_SUCCESS.
inline unsigned long extractAll(HZIP hz, const std::string& dir) {
  if (SetUnzipBaseDir(hz, u16(dir).c_str()) != ZIPRES_SUCCESS) return ZIPRES_BAD_ARGUMENTS;
  ZIPENTRY e;
  GetZipItem(hz, -1, &e);
  const int n = e.index;
  for (int i = 0; i < n; ++i) {
    unsigned long r = GetZipItem(hz, i, &e);
    if (r == ZIPRES_SUCCESS) r = UnzipItem(hz, i, e.name);
    if (r != ZIPRES_SUCCESS) return r;
  }
  return ZIPRES_SUCCESS;
}

// Every regular file under root, as paths relative to it, sorted.
inline std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (f.is_regular_file()) out.push_back(fs::relative(f.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace readertest

#endif  // ZEL_TESTS_ZIP_READER_SUPPORT_H
