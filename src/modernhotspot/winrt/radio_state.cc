/*
 * Reads a Wi-Fi adapter's radio state in two stages: QueryWiFiRadioState fetches the raw record
 * from the WLAN service, and DecodeRadioState turns its bytes into one verdict. The decoder
 * touches nothing but the bytes it is given, so it can run without an adapter.
 */
#include "modernhotspot/winrt/radio_state.h"

#include <cstdint>
#include <string>

#include "win/wlanapi.h"

namespace vx::modernhotspot::winrt {
namespace {

// Builds a little-endian value from its highest byte down: 02 01 00 00 gives 258. The caller must
// have checked that four bytes exist at the offset.
std::uint32_t U32At(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

}  // namespace

RadioState DecodeRadioState(std::string_view bytes) {
  if (bytes.size() < 4) return kRadioUnknown;
  std::uint32_t count = U32At(bytes, 0);
  // The count is bounded before it sizes anything: 2 PHYs need 4 + 24 = 28 bytes, and longer input
  // is accepted.
  if (count < 1 || count > 64 || bytes.size() < 4 + 12 * std::size_t{count}) return kRadioUnknown;
  bool software_off = false, hardware_off = false, all_on = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = 4 + 12 * std::size_t{i};
    std::uint32_t software = U32At(bytes, at + 4), hardware = U32At(bytes, at + 8);
    software_off = software_off || software == win::dot11_radio_state_off;
    hardware_off = hardware_off || hardware == win::dot11_radio_state_off;
    all_on =
        all_on && software == win::dot11_radio_state_on && hardware == win::dot11_radio_state_on;
  }
  // The two flags may come from different PHYs. This case must precede the single ones, which
  // would otherwise hide it.
  if (software_off && hardware_off) return kRadioSoftwareAndHardwareOff;
  if (hardware_off) return kRadioHardwareOff;
  if (software_off) return kRadioSoftwareOff;
  return all_on ? kRadioOn : kRadioUnknown;
}

RadioState QueryWiFiRadioState(const win::GUID& adapter) {
  win::DWORD negotiated = 0;
  win::HANDLE client = nullptr;
  if (win::WlanOpenHandle(win::WLAN_API_VERSION_2_0, nullptr, &negotiated, &client) != 0 ||
      client == nullptr) {
    return kRadioUnknown;
  }
  win::UniqueWlanHandle owned(client);
  win::DWORD size = 0;
  void* data = nullptr;
  win::DWORD rc = win::WlanQueryInterface(client, &adapter, win::wlan_intf_opcode_radio_state,
                                          nullptr, &size, &data, nullptr);
  // Declared after the handle's owner, so the buffer is freed first, and only once the decoder has
  // read it.
  struct Freed {
    void* p;
    ~Freed() { win::WlanFreeMemory(p); }
  } freed{data};
  if (rc != 0 || data == nullptr || size < 4) return kRadioUnknown;
  return DecodeRadioState(std::string_view(static_cast<const char*>(data), size));
}

}  // namespace vx::modernhotspot::winrt
