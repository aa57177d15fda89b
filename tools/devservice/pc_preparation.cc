/*
 * Describes to the simulated PC which outside addresses exist and which local port answers for
 * each, then applies the description in one call. The time server and the target must already be
 * running, since their ports and the CA certificate are read here.
 */
#include "devservice/pc_preparation.h"

#include "base/strcat.h"
#include "win/dev_pc.h"

namespace vx::devservice {

Error PrepareSimulatedPc(const TimeServer& time, const ConnectivityTarget& target,
                         const std::vector<std::string>& target_names, const std::string& browser,
                         const std::vector<win::DevPcService>& outside,
                         const std::vector<std::string>& webview) {
  constexpr int kTcp = 6, kUdp = 17;
  win::DevPc pc;
  pc.outside.push_back({.address = kPcTimeServerAddress,
                        .port = 123,
                        .protocol = kUdp,
                        .answered_by_port = time.port()});
  for (std::uint16_t port : {std::uint16_t{80}, std::uint16_t{443}}) {
    const std::uint16_t by = port == 80 ? target.http_port() : target.https_port();
    // Without names, one entry per port matches by address alone. With names there is one for each
    // name and port, so two names give four entries.
    if (target_names.empty()) {
      pc.outside.push_back({.address = kPcConnectivityAddress,
                            .port = port,
                            .protocol = kTcp,
                            .answered_by_port = by});
    }
    for (const std::string& name : target_names) {
      pc.outside.push_back({.address = kPcConnectivityAddress,
                            .port = port,
                            .protocol = kTcp,
                            .answered_by_port = by,
                            .name = name});
    }
  }
  pc.outside.insert(pc.outside.end(), outside.begin(), outside.end());
  // Lets the simulated PC accept the HTTPS target's certificate, which this CA signed.
  pc.trusted_root = target.ca_pem();
  pc.browser = browser;
  pc.webview = webview;
  // PrepareDevPc returns a Windows error code, and zero means success.
  if (win::DWORD err = win::PrepareDevPc(pc)) {
    return MakeError("pc_prepare_failed",
                     StrCat("cannot prepare the simulated PC: Windows error ", err));
  }
  return {};
}

}  // namespace vx::devservice
