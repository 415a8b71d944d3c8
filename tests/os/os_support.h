// What the system seam's tests share: a scratch folder, whole-file reads and writes.
#ifndef ZELUTIL_TESTS_OS_SUPPORT_H
#define ZELUTIL_TESTS_OS_SUPPORT_H

#include <fstream>
#include <iterator>
#include <string>

#include "support/platform.h"

namespace ostest {

using zeltest::TempDir;

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace ostest

#endif  // ZELUTIL_TESTS_OS_SUPPORT_H
