/*
 * Turns the state a run can leave behind into one text, the simulated Windows first and the
 * journals after it, so that two states are compared as strings. When they differ, the two texts
 * are cut into lines and the changed stretch is printed.
 */
#include "machine_digest.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "base/product.h"
#include "modernhotspot/file_journal_store.h"
#include "support/data_folder.h"
#include "win/sim/machine_digest_testing.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/runtime_ownership_journal.h"
#include "winnet/journals/tun_adapter_journal.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::wifi::e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

std::string MachineDigest() {
  const std::string windows = win::sim::MachineDigest({.services_left_out = {"WlanSvc"}});
  return windows + "\njournals " + JournalDigest();
}

std::string JournalDigest() {
  nlohmann::json journals = nlohmann::json::object();
  for (std::string_view name :
       {std::string_view(winnet::kModernHotspotJournalFileName),
        modernhotspot::kGatewayRoutePinsJournalFile, winnet::kGatewayRouterJournalFileName,
        winnet::kRuntimeOwnershipFileName, winnet::kBypassJournalFileName,
        std::string_view(kDhcpAuthorityJournalName), winnet::kTunAdapterJournalFileName}) {
    const std::string path = std::string(vx::testing::kDataFolder) + "\\" + std::string(name);
    // A missing journal gets no key, so it differs from one that exists but is empty.
    if (auto bytes = vx::testing::ReadFileIfAny(path)) journals[std::string(name)] = *bytes;
  }
  // Line breaks inside a journal are escaped, so each journal stays on one line of the digest.
  return journals.dump(2);
}

std::string DigestDifference(const std::string& before, const std::string& after) {
  const std::vector<std::string> a = Lines(before), b = Lines(after);
  // Common head and tail; what is between is the change.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::ostringstream out;
  out << "at line " << head + 1 << ":\n";
  for (std::size_t i = head; i + tail < a.size(); ++i) out << "- " << a[i] << "\n";
  for (std::size_t i = head; i + tail < b.size(); ++i) out << "+ " << b[i] << "\n";
  return out.str();
}

}  // namespace vx::wifi::e2e
