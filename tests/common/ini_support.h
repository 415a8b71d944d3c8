// Shared by the INI tests: UTF-16 literals, a temporary folder, whole-file
// reads and writes.
#ifndef ZEL_TESTS_COMMON_INI_SUPPORT_H
#define ZEL_TESTS_COMMON_INI_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/text/utf.h"

namespace initest {

using U16 = std::basic_string<unsigned short>;

inline U16 u(const std::string& utf8) { return zel::text::utf8ToUtf16(utf8); }
inline std::string utf8(const unsigned short* s) { return zel::text::utf16ToUtf8(s); }

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zel-ini-XXXXXX").string();
    if (::mkdtemp(&templ[0]) != nullptr) path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
