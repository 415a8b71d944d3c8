// Small helpers the POSIX side of the seam shares between its files.
#pragma once

#include <errno.h>

#include <string>

namespace zel {
namespace os {
namespace posix {

// The one place that retries what a signal interrupted: calls that report
// failure with a negative result and EINTR are made again.
template <typename Call>
auto retry(Call call) -> decltype(call()) {
  for (;;) {
    const auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The folder part of a path ("." when it has none, "/" for the root).
inline std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The last component of a path.
inline std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace posix
}  // namespace os
}  // namespace zel
