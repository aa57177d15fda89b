// The ARP cache for tests, kept in <machine>/arp.json (absent: empty).
// Faults (testing.h) match GetIpNetTable by no argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

struct ArpEntrySpec {
  ULONG index = 0;
  std::vector<std::uint8_t> physical;  // up to 8 bytes
  std::string address;                 // "192.168.137.101"
  ULONG type = 3;                      // dynamic
};
bool AddArpEntry(const ArpEntrySpec& spec);

}  // namespace vx::win::sim
