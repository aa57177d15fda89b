/*
 * Converts GUIDs between text and binary through the Windows functions, and reduces GUID text to
 * one form for comparison. NormalizeGUID refuses text that does not parse, while CanonicalGUIDText
 * does no validation and returns other text merely trimmed and lower-cased.
 */
#include "modernhotspot/winrt/guid_text.h"

#include "base/quote.h"
#include "base/strcat.h"
#include "base/text.h"
#include "win/com.h"

namespace vx::modernhotspot::winrt {

Result<win::GUID> NormalizeGUID(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return MakeError("guid_empty", "GUID 为空");
  // Only the first character decides. Text with an opening brace but no closing one goes to the
  // parser as it is and is not completed.
  std::string braced = trimmed.starts_with('{') ? std::string(trimmed) : StrCat("{", trimmed, "}");
  win::GUID guid;
  win::HRESULT hr = win::IIDFromString(braced, &guid);
  if (hr < 0) {
    Error parse = HresultError(static_cast<std::uint32_t>(hr));
    return WrapText(parse, StrCat("解析 GUID ", QuoteText(text), ": ", parse.text()),
                    "guid_invalid");
  }
  return guid;
}

std::string WindowsGUIDText(const win::GUID& guid) { return win::StringFromGUID2(guid); }

std::string CanonicalGUIDText(std::string_view text) {
  std::string_view s = TrimSpace(text);
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return ToLowerAscii(s);
}

}  // namespace vx::modernhotspot::winrt
