// Windows side of os/netroute.h: source address selection over a connected
// UDP socket (Winsock), as on POSIX.
#include "os/netroute.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <mutex>

namespace zel {
namespace os {

namespace {

// Winsock is started once for the process and left running.
bool winsockReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

}  // namespace

std::uint32_t parseIpv4(const char* text) { return winsockReady() ? ::inet_addr(text) : 0xFFFFFFFFu; }

void formatIpv4(std::uint32_t address, char out[16]) {
  const std::uint32_t host = ntohl(address);
  std::snprintf(out, 16, "%u.%u.%u.%u", (host >> 24) & 0xFFu, (host >> 16) & 0xFFu, (host >> 8) & 0xFFu,
                host & 0xFFu);
}

RouteResult sourceAddressFor(std::uint32_t destination, std::uint32_t* source) {
  if (!winsockReady()) return RouteResult::kNoRoute;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return RouteResult::kNoRoute;
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9);  // any port: connecting a datagram socket sends nothing
  remote.sin_addr.s_addr = destination;
  RouteResult result = RouteResult::kNoRoute;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    sockaddr_in local = {};
    int len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        local.sin_addr.s_addr != 0) {
      *source = local.sin_addr.s_addr;
      result = RouteResult::kFound;
    } else {
      result = RouteResult::kNoAddress;
    }
  }
  ::closesocket(s);
  return result;
}

}  // namespace os
}  // namespace zel
