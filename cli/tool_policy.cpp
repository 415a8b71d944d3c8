// The tool's own policy (see tool_policy.h).
#include "tool_policy.h"

#include <cstdint>
#include <ctime>

namespace zelcli {

std::string localTime(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const std::time_t t = static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL);
  char buf[32] = "-";
  if (ticks != 0) {
    if (const std::tm* tm = std::localtime(&t)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", tm);
  }
  return buf;
}

}  // namespace zelcli
