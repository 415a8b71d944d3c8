// The check a stored link's target passes before it is restored as a link.
#include "zip/ZipLinks.h"

namespace zel {
namespace zip {

bool linkStaysInside(const std::string& target, std::size_t depth) {
  if (target.empty() || target.size() > kMaxLinkTarget || target.find('\0') != std::string::npos) return false;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (separator(target[0])) return false;
  const char c0 = target[0];
  if (target.size() >= 2 && target[1] == ':' && ((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z'))) return false;
  bool named = false;  // a component that names something has been passed
  std::size_t i = 0;
  while (i < target.size()) {
    std::size_t j = i;
    while (j < target.size() && !separator(target[j])) ++j;
    const std::string c = target.substr(i, j - i);
    if (c == "..") {
      if (named || depth == 0) return false;
      --depth;
    } else if (!c.empty() && c != ".") {
      named = true;
    }
    i = j + 1;
  }
  return true;
}

}  // namespace zip
}  // namespace zel
