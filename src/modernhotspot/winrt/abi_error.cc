/*
 * Wraps a failed HRESULT in a vx::Error and finds it again in an error chain. Both public makers
 * meet in ActivationErrorForHR, which lets successes through as no error, names the kind and
 * passes the detail to Make.
 */
#include "modernhotspot/winrt/abi_error.h"

#include <cstdio>
#include <memory>

#include "base/strcat.h"

namespace vx::modernhotspot::winrt {
namespace {

std::string Hex8(win::HRESULT hr) {
  char buf[16];
  // The cast prints the signed HRESULT by its bits: -2147467262 becomes 80004002.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<std::uint32_t>(hr));
  return buf;
}

Error Make(ABIError abi) {
  Error::Data data;
  data.code = "abi_error";
  // Text and HRESULT are read before abi is moved into the detail below.
  data.text = abi.Text();
  data.hresult = static_cast<std::uint32_t>(abi.hresult);
  data.detail = std::make_shared<ABIError>(std::move(abi));
  return Error::FromData(std::move(data));
}

}  // namespace

std::string ABIError::Text() const {
  // ErrorForHR passes 0 attempts and so gets the short form.
  if (attempts <= 0) return StrCat("winrt ", op, ": ", kind, " (HRESULT=0x", Hex8(hresult), ")");
  return StrCat("winrt ", op, ": ", kind, " (HRESULT=0x", Hex8(hresult), " attempts=", attempts,
                " duration_ms=", duration_ms, ")");
}

std::int64_t ABIError::TelemetryNativeCode() const {
  // Going through 32 unsigned bits prevents sign extension: 0x80070005 gives 2147942405, not a
  // negative number.
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(hresult));
}

std::string_view KindForHR(win::HRESULT hr) {
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x80004002:
      return "interface_not_supported_by_windows_build";
    case 0x80010106:
      return "wrong_com_apartment";
    case 0x80040154:
      return "runtime_class_not_registered";
    case 0x80070005:
      return "access_denied_or_missing_wifiControl";
    default:
      return "hresult_failure";
  }
}

Error ErrorForHR(std::string_view op, win::HRESULT hr) {
  return ActivationErrorForHR(op, hr, 0, 0);
}

Error ActivationErrorForHR(std::string_view op, win::HRESULT hr, int attempts,
                           std::int64_t duration_ms) {
  // The sign bit marks failure.
  if (hr >= 0) return {};
  ABIError abi;
  abi.op = std::string(op);
  abi.hresult = hr;
  abi.kind = std::string(KindForHR(hr));
  abi.attempts = attempts;
  abi.duration_ms = duration_ms;
  return Make(std::move(abi));
}

const ABIError* FindABIError(const Error& err) { return As<ABIError>(err); }

std::int64_t TelemetryNativeCode(const Error& err) {
  const ABIError* abi = FindABIError(err);
  return abi == nullptr ? 0 : abi->TelemetryNativeCode();
}

}  // namespace vx::modernhotspot::winrt
