/*
 * Puts an access point configuration on the 2.4 GHz band and checks that the setting holds. The
 * band interface is queried from the configuration; ConfigureRequiredBand then asks for support,
 * writes the band and reads it back, while VerifyManagerRequiredBand only reads what the manager
 * has now. Failures become start-phase errors whose codes keep an unsupported band, a failed call
 * and a wrong read-back apart.
 */
#include "modernhotspot/winrt/band_configuration.h"

#include "modernhotspot/op_error.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/query_interface.h"

namespace vx::modernhotspot::winrt {

Result<std::int32_t> NativeBandConfiguration::Band() {
  win::TetheringWiFiBand band = win::TetheringWiFiBand_Auto;
  if (Error err = ErrorForHR("AccessPointConfiguration2.Band", ptr_->get_Band(&band))) return err;
  return static_cast<std::int32_t>(band);
}

Result<bool> NativeBandConfiguration::IsBandSupported(std::int32_t band) {
  win::boolean supported = 0;
  if (Error err = ErrorForHR(
          "AccessPointConfiguration2.IsBandSupported",
          ptr_->IsBandSupported(static_cast<win::TetheringWiFiBand>(band), &supported))) {
    return err;
  }
  return supported != 0;
}

Error NativeBandConfiguration::SetBand(std::int32_t band) {
  return ErrorForHR("AccessPointConfiguration2.SetBand",
                    ptr_->put_Band(static_cast<win::TetheringWiFiBand>(band)));
}

Error BandError(const ErrorCode& code, const Error& cause) {
  return MakeOpError(code, kPhaseStart, cause);
}

Result<NativeBandConfiguration> QueryBandConfiguration(AccessPointConfiguration* configuration) {
  auto band = QueryInterface<win::INetworkOperatorTetheringAccessPointConfiguration2>(
      configuration, win::IID_INetworkOperatorTetheringAccessPointConfiguration2,
      "AccessPointConfiguration2");
  if (!band.ok()) {
    const ABIError* abi = FindABIError(band.error());
    // Only E_NOINTERFACE counts as unsupported. An error that carries no ABIError, or one with
    // another HRESULT, is a failed configuration; the cause is kept in both cases.
    bool missing = abi != nullptr && abi->hresult == win::E_NOINTERFACE;
    return BandError(missing ? kCodeBandUnsupported : kCodeBandConfigFailed, band.error());
  }
  return NativeBandConfiguration(std::move(*band));
}

Error ConfigureRequiredBand(BandConfiguration& band) {
  Result<bool> supported = band.IsBandSupported(kBand24GHzValue);
  if (!supported.ok()) return BandError(kCodeBandConfigFailed, supported.error());
  // Returns before anything is written, so an unsupported band leaves the configuration as it was.
  if (!*supported) return BandError(kCodeBandUnsupported);
  if (Error err = band.SetBand(kBand24GHzValue)) return BandError(kCodeBandConfigFailed, err);
  // Success from the setter is not taken as proof that the band was accepted; the value read back
  // decides.
  return VerifyRequiredBand(band);
}

Error VerifyRequiredBand(BandConfiguration& band) {
  Result<std::int32_t> now = band.Band();
  if (!now.ok()) return BandError(kCodeBandConfigFailed, now.error());
  if (*now != kBand24GHzValue) return BandError(kCodeBandReadbackMismatch);
  return {};
}

Error VerifyManagerRequiredBand(Manager* manager) {
  auto configuration = ManagerConfiguration(manager);
  if (!configuration.ok()) return BandError(kCodeBandConfigFailed, configuration.error());
  Result<NativeBandConfiguration> band = QueryBandConfiguration(configuration->get());
  // Passed on unchanged, since QueryBandConfiguration has already chosen the code. Wrapping it
  // again here would hide an unsupported band behind a failed configuration.
  if (!band.ok()) return band.error();
  return VerifyRequiredBand(*band);
}

}  // namespace vx::modernhotspot::winrt
