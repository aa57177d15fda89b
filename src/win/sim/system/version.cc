#include "win/version.h"

#include "win/sim/core/session.h"

namespace vx::win {
namespace {

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr std::uint16_t kSuiteSingleUserTs = 0x0100;
constexpr std::uint8_t kNtWorkstation = 1;
constexpr ULONG kPlatformNt = 2;

// A declared fault's value is the status itself when it is an error status
// (top bit set); anything else, and a machine that cannot be opened, must
// still read as a failure.
NTSTATUS StatusOf(const sim::Session& call) {
  if (call.faulted() && (call.error() & 0x80000000u)) return static_cast<NTSTATUS>(call.error());
  return STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOEXW* info) {
  sim::Session call = sim::BeginCall("RtlGetVersion", "");
  if (call.error()) return StatusOf(call);
  if (info == nullptr) return kStatusInvalidParameter;
  const sim::MachineTraits& traits = call.machine().traits;
  *info = RTL_OSVERSIONINFOEXW{};
  info->dwMajorVersion = traits.major;
  info->dwMinorVersion = traits.minor;
  info->dwBuildNumber = traits.build;
  info->dwPlatformId = kPlatformNt;
  info->wSuiteMask = kSuiteSingleUserTs;
  info->wProductType = kNtWorkstation;
  return STATUS_SUCCESS;
}

}  // namespace vx::win
