// The ARP cache for tests, kept in <machine>/arp.json (absent: empty), and
// the neighbours that answer SendARP. Faults (testing.h) match GetIpNetTable
// by no argument, SendARP by the destination ("192.168.1.50"), so a test can
// make one address slow, held or failing.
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

// `address` answers SendARP with `physical` (up to 8 bytes; none: an answer
// without a hardware address). Any other address does not answer.
bool SetArpAnswer(const std::string& address,
                  const std::vector<std::uint8_t>& physical = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});

}  // namespace vx::win::sim
