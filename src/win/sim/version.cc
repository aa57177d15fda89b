/*
 * Reports the simulated machine's Windows version from its spec, with fixed values that describe a
 * single-user NT workstation.
 */
#include "win/version.h"

#include "win/sim/session.h"

namespace vx::win {
namespace {

// The cast is needed because the value has its top bit set, and NTSTATUS is signed, with errors
// negative.
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr std::uint16_t kSuiteSingleUserTs = 0x0100;
constexpr std::uint8_t kNtWorkstation = 1;
constexpr ULONG kPlatformNt = 2;

}  // namespace

// A declared fault's error is returned as the status itself.
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOEXW* info) {
  sim::Session call = sim::BeginCall("RtlGetVersion", "");
  if (call.error()) return static_cast<NTSTATUS>(call.error());
  // Checked after the session's error, so a declared fault wins over a null pointer.
  if (info == nullptr) return kStatusInvalidParameter;
  const sim::MachineSpec& spec = call.machine().spec;
  *info = RTL_OSVERSIONINFOEXW{};
  // Fields not assigned from here on stay zero, whatever the caller had put in them.
  info->dwMajorVersion = spec.major;
  info->dwMinorVersion = spec.minor;
  info->dwBuildNumber = spec.build;
  info->dwPlatformId = kPlatformNt;
  info->wSuiteMask = kSuiteSingleUserTs;
  info->wProductType = kNtWorkstation;
  return STATUS_SUCCESS;
}

}  // namespace vx::win
