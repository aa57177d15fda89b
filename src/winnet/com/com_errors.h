// What the firewall automation's errors say about a missing item.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace vx::winnet {

// The exception record (its SCODE) a COM automation call failed with. The
// automation helper puts it on its errors next to the HRESULT, with the
// error that caused it as the cause.
class ComExceptionInfo final : public ErrorDetail {
 public:
  explicit ComExceptionInfo(std::uint32_t scode) : scode(scode) {}
  std::uint32_t scode;
};

// The Windows file-not-found code as an HRESULT.
inline constexpr std::uint32_t kHresultFileNotFound = 0x80070002;

// Whether the error, or one of the three errors nested below it (four
// levels in all), reports 0x80070002 as its HRESULT or its exception's
// SCODE: the automation's way of saying the rule does not exist.
bool FirewallRuleItemNotFound(const Error& err);

}  // namespace vx::winnet
