// GetIpNetTable over the machine's ARP file.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/arp_testing.h"
#include "win/sim/network/host_inet.h"

namespace vx::win {
namespace {

using nlohmann::json;

constexpr std::string_view kArpFile = "arp.json";
constexpr int kFormat = 1;

// The rows as they were added; each is checked when a table is built.
struct ArpState {
  json rows = json::array();
};

std::string LoadArp(const sim::Machine& m, ArpState* state) {
  return sim::LoadStateFile(sim::MachineFile(m, kArpFile), kFormat, state,
                            [](const json& doc, ArpState& out) {
                              out.rows = doc.at("rows");
                              if (!out.rows.is_array()) throw std::invalid_argument("rows");
                            });
}

void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}

void FillRows(const json& rows, std::uint8_t* out) {
  PutU32(out, static_cast<std::uint32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint8_t* row = out + 4 + i * kIpNetRowSize;
    const json& r = rows[i];
    std::vector<std::uint8_t> phys = r.at("physical").get<std::vector<std::uint8_t>>();
    auto addr = sim::HostParseIpv4(r.at("address").get<std::string>());
    if (!addr || phys.size() > 8) throw std::invalid_argument("bad row");
    PutU32(row, r.at("index").get<ULONG>());
    PutU32(row + 4, static_cast<std::uint32_t>(phys.size()));
    if (!phys.empty()) std::memcpy(row + 8, phys.data(), phys.size());
    std::memcpy(row + 16, addr->data(), 4);
    PutU32(row + 20, r.at("type").get<ULONG>());
  }
}

}  // namespace

DWORD GetIpNetTable(void* table, ULONG* size, bool order) {
  (void)order;  // rows keep the order they were added in
  sim::Session call = sim::BeginCall("GetIpNetTable", "");
  if (call.error()) return call.error();
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  ArpState arp;
  if (DWORD err = sim::StateFileStatus(LoadArp(call.machine(), &arp))) return err;
  const json& rows = arp.rows;
  if (rows.empty()) return ERROR_NO_DATA;
  std::size_t need = 4 + kIpNetRowSize * rows.size();
  if (table == nullptr || *size < need) {
    *size = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::vector<std::uint8_t> bytes(need);
  try {
    FillRows(rows, bytes.data());
  } catch (const std::exception& e) {
    return sim::StateFileStatus(std::string(kArpFile) + ": " + e.what());
  }
  std::memcpy(table, bytes.data(), need);
  *size = static_cast<ULONG>(need);
  return 0;
}

}  // namespace vx::win

namespace vx::win::sim {

bool AddArpEntry(const ArpEntrySpec& spec) {
  if (spec.physical.size() > 8 || !HostParseIpv4(spec.address)) {
    std::fprintf(stderr, "vx sim: bad ARP entry %s\n", spec.address.c_str());
    return false;
  }
  Session s = OpenSession();
  if (s.error()) return false;
  ArpState arp;
  std::string err = LoadArp(s.machine(), &arp);
  if (err.empty()) {
    arp.rows.push_back({{"index", spec.index},
                        {"physical", spec.physical},
                        {"address", spec.address},
                        {"type", spec.type}});
    err = WriteJsonFile(MachineFile(s.machine(), kArpFile),
                        {{"format", kFormat}, {"rows", arp.rows}});
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: arp: %s\n", err.c_str());
  return err.empty();
}

}  // namespace vx::win::sim
