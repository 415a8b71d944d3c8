// Shared by the INI tests: UTF-16 literals, a temporary folder, whole-file
// reads and writes.
#ifndef ZEL_TESTS_COMMON_INI_SUPPORT_H
#define ZEL_TESTS_COMMON_INI_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/text/utf.h"
#include "support/platform.h"

namespace initest {

using U16 = std::basic_string<unsigned short>;

inline U16 u(const std::string& utf8) { return zel::text::utf8ToUtf16(utf8); }
inline std::string utf8(const unsigned short* s) { return zel::text::utf16ToUtf8(s); }

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end of the test.
using TempDir = zeltest::TempDir;

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace initest

#endif  // ZEL_TESTS_COMMON_INI_SUPPORT_H
