// HSTRINGs made, deleted and consumed: every handle made here is deleted by
// its owner on every way out.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

// Owns one HSTRING handle (null for "").
class HString {
 public:
  HString() = default;
  explicit HString(win::HSTRING h) : h_(h) {}
  HString(HString&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  HString& operator=(HString&& o) noexcept;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString();

  win::HSTRING get() const noexcept { return h_; }

 private:
  win::HSTRING h_ = nullptr;
};

// The text as a new HSTRING: "" gives the null handle and no call; a text
// holding a NUL fails with "HSTRING UTF-16: ..." before any call; a failing
// WindowsCreateString gives its ABIError ("WindowsCreateString").
Result<HString> CreateHString(std::string_view text);
// WindowsDeleteString when not null; its result is ignored.
void DeleteHString(win::HSTRING handle);
// Takes the handle over: its text up to the first NUL ("" for the null
// handle or no buffer), the handle deleted in every case.
std::string ConsumeHString(win::HSTRING handle);

}  // namespace vx::modernhotspot::winrt
