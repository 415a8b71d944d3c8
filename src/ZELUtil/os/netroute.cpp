// Source address selection over a connected UDP socket; see netroute.h.
#include "os/netroute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace zel {
namespace os {

std::uint32_t parseIpv4(const char* text) { return ::inet_addr(text); }

void formatIpv4(std::uint32_t address, char out[16]) {
  const std::uint32_t host = ntohl(address);
  std::snprintf(out, 16, "%u.%u.%u.%u", (host >> 24) & 0xFFu, (host >> 16) & 0xFFu,
                (host >> 8) & 0xFFu, host & 0xFFu);
}

RouteResult sourceAddressFor(std::uint32_t destination, std::uint32_t* source) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started while it is open.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RouteResult::kNoRoute;
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9);  // any port: connecting a datagram socket sends nothing
  remote.sin_addr.s_addr = destination;
  // Stays kNoRoute when connect fails, which is how the kernel reports that it has no route.
  RouteResult result = RouteResult::kNoRoute;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local = {};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        local.sin_family == AF_INET) {
      *source = local.sin_addr.s_addr;
      result = RouteResult::kFound;
    } else {
      result = RouteResult::kNoAddress;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace os
}  // namespace zel
