// The 2.4 GHz band the hotspot is always configured for: asked for, set
// and read back through the configuration's band interface.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "modernhotspot/error_codes.h"
#include "modernhotspot/winrt/com_ref.h"
#include "modernhotspot/winrt/tethering_manager.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

inline constexpr std::int32_t kBand24GHzValue = win::TetheringWiFiBand_TwoPointFourGigahertz;

// The band calls the checks need, so that they can be proven without
// Windows.
class BandConfiguration {
 public:
  virtual ~BandConfiguration() = default;
  virtual Result<std::int32_t> Band() = 0;
  virtual Result<bool> IsBandSupported(std::int32_t band) = 0;
  virtual Error SetBand(std::int32_t band) = 0;
};

// Over one configuration's band interface, which it owns.
class NativeBandConfiguration final : public BandConfiguration {
 public:
  explicit NativeBandConfiguration(Ref<win::INetworkOperatorTetheringAccessPointConfiguration2> ptr)
      : ptr_(std::move(ptr)) {}
  Result<std::int32_t> Band() override;
  Result<bool> IsBandSupported(std::int32_t band) override;
  Error SetBand(std::int32_t band) override;
  void Release() { ptr_.reset(); }

 private:
  Ref<win::INetworkOperatorTetheringAccessPointConfiguration2> ptr_;
};

// An OpError of the start with that code and cause.
Error BandError(const ErrorCode& code, const Error& cause = {});

// The band interface of a configuration: a build without it is
// "band_unsupported", any other failure "band_config_failed".
Result<NativeBandConfiguration> QueryBandConfiguration(AccessPointConfiguration* configuration);
// 2.4 GHz supported, set, and read back.
Error ConfigureRequiredBand(BandConfiguration& band);
// The band reads back as 2.4 GHz ("band_readback_mismatch" otherwise).
Error VerifyRequiredBand(BandConfiguration& band);
// The manager's current configuration has 2.4 GHz.
Error VerifyManagerRequiredBand(Manager* manager);

}  // namespace vx::modernhotspot::winrt
