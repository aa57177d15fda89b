// The headset's traffic with the outside, from its own address through the
// machine (stations_testing.h): a TCP exchange with the outside echo and a
// few UDP datagrams to the outside UDP echo, each checked byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace vx::wifi::e2e {

inline constexpr const char* kHeadset = "headset";
inline constexpr const char* kHeadsetMac = "2c-26-17-0a-0b-0c";

// "" when `bytes` went out and came back exactly; else what went wrong
// (a dropped flow says why the machine dropped it).
std::string TcpRoundTrip(const std::string& station, std::size_t bytes);
// "" when each of `datagrams` datagrams came back exactly.
std::string UdpRoundTrip(const std::string& station, int datagrams);

}  // namespace vx::wifi::e2e
