// BSTRs laid out as Windows does: a 32-bit byte length, the UTF-16 units,
// a terminating zero; the pointer names the first unit.
#include "win/oleauto.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "win/sim/com/oleauto_testing.h"

namespace vx::win {
namespace {

std::atomic<long>& Live() {
  static std::atomic<long> live{0};
  return live;
}

}  // namespace

BSTR SysAllocStringLen(std::u16string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2 - 8) return nullptr;
  auto bytes = static_cast<std::uint32_t>(text.size() * sizeof(OLECHAR));
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof bytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* units = reinterpret_cast<OLECHAR*>(block + sizeof bytes);
  if (!text.empty()) std::memcpy(units, text.data(), bytes);
  units[text.size()] = 0;
  ++Live();
  return units;
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  --Live();
  std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof bytes, sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

namespace sim {

long LiveBstrCount() { return Live().load(); }

}  // namespace sim
}  // namespace vx::win
