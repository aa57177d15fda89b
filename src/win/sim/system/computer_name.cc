/*
 * Answers a name query from the simulated machine's one computer name: the NetBIOS forms get it
 * cut and in upper case, the DNS host and fully qualified forms get it as stored.
 */
#include <cctype>

#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sysinfo.h"

namespace vx::win {
namespace {

// NetBIOS names have 16 bytes, the last of them a service type, which leaves 15 for the name.
constexpr size_t kNetBIOSLength = 15;

}  // namespace

WinResult<std::string> GetComputerNameExW(COMPUTER_NAME_FORMAT format) {
  sim::Session call = sim::BeginCall("GetComputerNameExW", "");
  if (call.error()) return {{}, call.error()};
  const std::string& name = call.machine().traits.computer_name;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS: {
      // substr leaves a shorter name whole; "workstation-lab-07" becomes "WORKSTATION-LAB".
      std::string out = name.substr(0, kNetBIOSLength);
      // toupper is undefined for negative values, so a byte above 0x7F must pass through unsigned
      // char first.
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return {out, 0};
    }
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      return {name, 0};
    // An empty domain is a success, not an error, and agrees with the fully qualified forms, which
    // carry no suffix.
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      return {"", 0};
    default:
      return {{}, ERROR_INVALID_PARAMETER};
  }
}

}  // namespace vx::win
