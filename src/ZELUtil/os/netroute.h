// Route-based source address lookup: the library's stand-in for the routing
// and interface tables of the system's IP helper.
#ifndef ZELUTIL_OS_NETROUTE_H
#define ZELUTIL_OS_NETROUTE_H

#include <cstdint>

namespace zel {
namespace os {

enum class RouteResult {
  kFound,      // *source holds the address
  kNoRoute,    // the kernel has no route to the destination (or refuses it)
  kNoAddress,  // a route exists but its source address could not be read
};

// Parses dotted-decimal IPv4 text the way inet_addr does; returns the address
// in network byte order, or 0xFFFFFFFF (INADDR_NONE) for text it rejects.
std::uint32_t parseIpv4(const char* text);

// Formats an address in network byte order as dotted decimal.
void formatIpv4(std::uint32_t address, char out[16]);

// Asks the kernel which local IPv4 address it would use as the source of a
// datagram to destination (network byte order). Nothing is sent: a datagram
// socket is connected, which only selects the route, and its name is read.
RouteResult sourceAddressFor(std::uint32_t destination, std::uint32_t* source);

}  // namespace os
}  // namespace zel

#endif  // ZELUTIL_OS_NETROUTE_H
