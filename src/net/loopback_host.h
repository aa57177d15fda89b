// Whether a URL's host names this machine's loopback interface, decided on
// the text alone (no name resolution).
#pragma once

#include <string_view>

namespace vx::net {

// True for "localhost" (any case, with or without the final dot), an IPv4
// address in 127.0.0.0/8 written as four decimal parts, and the IPv6
// loopback ::1 or an IPv4-mapped 127.0.0.0/8 address, with or without
// brackets and zone.
bool IsLoopbackHost(std::string_view host);

}  // namespace vx::net
