// GetIpNetTable and SendARP over the machine's ARP file: the cache, and the
// neighbours that answer a request; stations with an address on an up link
// (stations_testing.h) are neighbours too.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/arp_testing.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/stations/station_neighbours.h"

namespace vx::win {
namespace {

using nlohmann::json;

constexpr std::string_view kArpFile = "arp.json";
constexpr int kFormat = 1;

// The rows as they were added; each is checked when a table is built.
// `answers`: destination address text -> the hardware address it answers
// with.
struct ArpState {
  // Kept as raw JSON, so loading checks only that this is an array. A malformed row shows up in
  // GetIpNetTable, while SendARP goes on working.
  json rows = json::array();
  std::map<std::string, std::vector<std::uint8_t>> answers;
};

// Requires "rows" but not "answers", so a file that lists only the cache still loads.
std::string LoadArp(const sim::Machine& m, ArpState* state) {
  return sim::LoadStateFile(
      sim::MachineFile(m, kArpFile), kFormat, state, [](const json& doc, ArpState& out) {
        out.rows = doc.at("rows");
        // Without this check a value of another kind, such as an object, would be indexed by
        // number later in FillRows.
        if (!out.rows.is_array()) throw std::invalid_argument("rows");
        if (doc.contains("answers")) {
          out.answers = doc.at("answers").get<std::map<std::string, std::vector<std::uint8_t>>>();
        }
      });
}

// Writes both parts of the state, so callers must load first or the part they do not set would be
// lost.
std::string SaveArp(const sim::Machine& m, const ArpState& state) {
  return sim::WriteJsonFile(
      sim::MachineFile(m, kArpFile),
      {{"format", kFormat}, {"rows", state.rows}, {"answers", state.answers}});
}

std::string DottedText(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// Stores the lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02
// 01.
void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}

// Packs the table as a 4-byte count followed by the rows. The offsets in a row are index 0,
// hardware length 4, hardware address 8 to 15, IPv4 address 16 to 19 and type 20. The caller
// provides 4 + rows * kIpNetRowSize bytes, already zeroed. Throws on a row that is incomplete or
// malformed.
void FillRows(const json& rows, std::uint8_t* out) {
  PutU32(out, static_cast<std::uint32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint8_t* row = out + 4 + i * kIpNetRowSize;
    const json& r = rows[i];
    std::vector<std::uint8_t> phys = r.at("physical").get<std::vector<std::uint8_t>>();
    auto addr = sim::HostParseIpv4(r.at("address").get<std::string>());
    // The hardware address field has room for 8 bytes; a longer one would run into the IPv4
    // address behind it.
    if (!addr || phys.size() > 8) throw std::invalid_argument("bad row");
    PutU32(row, r.at("index").get<ULONG>());
    PutU32(row + 4, static_cast<std::uint32_t>(phys.size()));
    if (!phys.empty()) std::memcpy(row + 8, phys.data(), phys.size());
    // Copied as it stands, since the parsed bytes are already in network order.
    std::memcpy(row + 16, addr->data(), 4);
    PutU32(row + 20, r.at("type").get<ULONG>());
  }
}

}  // namespace

// Answers with the stored rows followed by one row for each station neighbour. The usual use is
// two calls: the first learns the size, the second passes a table that large.
DWORD GetIpNetTable(void* table, ULONG* size, bool order) {
  (void)order;  // rows keep the order they were added in
  sim::Session call = sim::BeginCall("GetIpNetTable", "");
  if (call.error()) return call.error();
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  ArpState arp;
  if (DWORD err = sim::StateFileStatus(LoadArp(call.machine(), &arp))) return err;
  std::vector<sim::StationNeighbour> stations;
  if (DWORD err = sim::StateFileStatus(sim::LoadStationNeighbours(call.machine(), &stations))) {
    return err;
  }
  // Station rows are added to a copy for this answer and are not saved to the file.
  json rows = arp.rows;
  for (const sim::StationNeighbour& n : stations) {
    rows.push_back({{"index", n.index},
                    {"physical", std::vector<std::uint8_t>(n.mac.begin(), n.mac.end())},
                    {"address", DottedText(n.address)},
                    {"type", 3}});
  }
  // An empty cache is reported as an error and not as a table with zero rows; the size is left
  // untouched.
  if (rows.empty()) return ERROR_NO_DATA;
  std::size_t need = 4 + kIpNetRowSize * rows.size();
  // Rows have not been checked yet, so a probe can succeed in learning the size even if the second
  // call then fails on a bad row.
  if (table == nullptr || *size < need) {
    *size = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Packing into a separate buffer keeps the caller's table unchanged when a row throws. The zero
  // fill covers the bytes a short hardware address leaves unused.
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

// Looks the destination up among the declared answers and the stations. The cache rows play no
// part, so an address added with AddArpEntry alone does not answer.
DWORD SendARP(std::array<std::uint8_t, 4> destination, std::array<std::uint8_t, 4> source,
              std::uint8_t* physical, ULONG* physical_length) {
  (void)source;  // every answer is heard, whatever address asked
  // The same text is the argument faults match on and the key into the answers.
  const std::string target = DottedText(destination);
  sim::Session call = sim::BeginCall("SendARP", target);
  if (call.error()) return call.error();
  // The length is also an input, the room in the caller's buffer, so zero is refused.
  if (physical == nullptr || physical_length == nullptr || *physical_length == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  ArpState arp;
  if (DWORD err = sim::StateFileStatus(LoadArp(call.machine(), &arp))) return err;
  std::vector<sim::StationNeighbour> stations;
  if (DWORD err = sim::StateFileStatus(sim::LoadStationNeighbours(call.machine(), &stations))) {
    return err;
  }
  for (const sim::StationNeighbour& n : stations) {
    // A station replaces a declared answer for the same address, for this call only, as the state
    // is not saved.
    if (n.address == destination) arp.answers[target] = {n.mac.begin(), n.mac.end()};
  }
  auto answer = arp.answers.find(target);
  if (answer == arp.answers.end()) return ERROR_BAD_NET_NAME;
  const std::vector<std::uint8_t>& hw = answer->second;
  // An answer without a hardware address still succeeds, with length 0, and leaves the buffer
  // untouched.
  if (!hw.empty()) {
    std::memcpy(physical, hw.data(), std::min<std::size_t>(hw.size(), *physical_length));
  }
  *physical_length = static_cast<ULONG>(hw.size());
  return 0;
}

}  // namespace vx::win

namespace vx::win::sim {

// Checks the arguments before opening the session, so a bad one leaves the file alone. Failures to
// load or save are printed, and the caller gets only true or false.
bool SetArpAnswer(const std::string& address, const std::vector<std::uint8_t>& physical) {
  if (physical.size() > 8 || !HostParseIpv4(address)) {
    std::fprintf(stderr, "vx sim: bad ARP answer %s\n", address.c_str());
    return false;
  }
  Session s = OpenSession();
  if (s.error()) return false;
  ArpState arp;
  std::string err = LoadArp(s.machine(), &arp);
  // Saves only after a successful load; otherwise a file that could not be read would be replaced
  // by one holding just this answer.
  if (err.empty()) {
    // A second call for the same address replaces the first answer.
    arp.answers[address] = physical;
    err = SaveArp(s.machine(), arp);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: arp: %s\n", err.c_str());
  return err.empty();
}

// Adds a row to the cache that GetIpNetTable lists. It works like SetArpAnswer, with the same
// limit of 8 bytes that FillRows enforces when the table is built.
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
    // Rows are appended without looking for the address, so adding it twice lists it twice, in the
    // order added.
    arp.rows.push_back({{"index", spec.index},
                        {"physical", spec.physical},
                        {"address", spec.address},
                        {"type", spec.type}});
    err = SaveArp(s.machine(), arp);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: arp: %s\n", err.c_str());
  return err.empty();
}

}  // namespace vx::win::sim
