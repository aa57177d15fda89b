// GetExtendedUdpTable over the machine's listeners: the ports its services
// hold while they are up, its bound sockets, and the rows tests declared or
// grew.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/services/services_state.h"
#include "win/sim/sockets/udp_owners_state.h"

namespace vx::win {
namespace {

// The rows a declared growth adds belong to a process that is no service.
constexpr DWORD kGrowthProcessId = 4;
// Growth row i gets port 49152 + i, so the third row has 49154. Ports stay distinct for up to
// 16384 rows, the last at 65535.
constexpr std::uint16_t kGrowthFirstPort = 49152;

// Writes the least significant byte first whatever the host's byte order: 4 becomes 04 00 00 00.
void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}

// "" or what went wrong, for a state file that could not be read.
std::string CollectRows(const sim::Machine& m, const sim::UdpOwnersState& owners,
                        std::vector<sim::UdpOwnerRow>* rows) {
  sim::ServicesState services;
  if (std::string err = sim::LoadServices(m, &services); !err.empty()) return err;
  for (const sim::ServiceState& s : services.services) {
    if (!s.HoldsPorts()) continue;
    for (const sim::ServiceUdpPort& p : s.udp_ports) {
      auto address = sim::HostParseIpv4(p.address);
      // One unreadable address fails the whole call instead of leaving a row out.
      if (!address) return std::string(sim::kServicesFile) + ": bad UDP address " + p.address;
      rows->push_back({.address = *address, .port = p.port, .pid = s.process_id});
    }
  }
  for (const sim::SocketRow& s : owners.sockets) rows->push_back(s.row);
  rows->insert(rows->end(), owners.declared.begin(), owners.declared.end());
  // Growth rows are rebuilt from the count on each call and not stored one by one. Their address
  // keeps its default, 0.0.0.0.
  for (int i = 0; i < owners.grown_rows; ++i) {
    rows->push_back(
        {.port = static_cast<std::uint16_t>(kGrowthFirstPort + i), .pid = kGrowthProcessId});
  }
  return {};
}

}  // namespace

// A null or short buffer gets ERROR_INSUFFICIENT_BUFFER and the size needed, and the caller is
// expected to call again. The table may have grown by then, so callers have to be ready to repeat
// this.
DWORD GetExtendedUdpTable(void* table, DWORD* size, bool order, ULONG family,
                          UDP_TABLE_CLASS table_class, ULONG reserved) {
  sim::Session call = sim::BeginCall("GetExtendedUdpTable", "");
  if (call.error()) return call.error();
  if (size == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  if (family != AF_INET || table_class != UDP_TABLE_OWNER_PID) return ERROR_NOT_SUPPORTED;

  sim::UdpOwnersState owners;
  if (DWORD err = sim::StateFileStatus(sim::LoadUdpOwners(call.machine(), &owners))) return err;
  ++owners.table_calls;
  // With growth_calls 2 and growth_rows 3, the first call brings grown_rows to 3, the second to 6,
  // and later calls leave it there. A negative growth_calls is not counted down, so the growth
  // goes on.
  if (owners.growth_calls != 0) {
    owners.grown_rows += owners.growth_rows;
    if (owners.growth_calls > 0) --owners.growth_calls;
  }
  // Stored before the buffer is looked at, so a call that only asks for the size also counts and
  // uses up a growth step.
  if (DWORD err = sim::StateFileStatus(sim::StoreUdpOwners(call.machine(), owners))) return err;

  std::vector<sim::UdpOwnerRow> rows;
  if (DWORD err = sim::StateFileStatus(CollectRows(call.machine(), owners, &rows))) return err;
  if (order) {
    // Rows with equal address and port keep the order they were collected in: services, sockets,
    // declared, growth.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return std::tie(a.address, a.port) < std::tie(b.address, b.port);
    });
  }
  // The leading 4 bytes hold the row count, so even an empty table needs them.
  const std::size_t need = 4 + kUdpRowOwnerPidSize * rows.size();
  if (table == nullptr || *size < need) {
    *size = static_cast<DWORD>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* out = static_cast<std::uint8_t*>(table);
  PutU32(out, static_cast<std::uint32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint8_t* row = out + 4 + i * kUdpRowOwnerPidSize;
    std::memcpy(row, rows[i].address.data(), 4);
    // The port goes in high byte first, unlike the count and the pid: port 53 becomes 00 35,
    // followed by two zero bytes.
    row[4] = static_cast<std::uint8_t>(rows[i].port >> 8);
    row[5] = static_cast<std::uint8_t>(rows[i].port & 0xFF);
    row[6] = 0;
    row[7] = 0;
    PutU32(row + 8, rows[i].pid);
  }
  *size = static_cast<DWORD>(need);
  return 0;
}

}  // namespace vx::win
