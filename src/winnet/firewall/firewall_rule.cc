/*
 * Holds the table that defines the rule and the comparison that judges a property read back. The
 * table serves both directions: its entries are written when the rule is created and checked when
 * it is verified, so a change here changes both. A value read through COM is first reduced to its
 * type and one plain field, then compared by the entry's kind.
 */
#include "winnet/firewall/firewall_rule.h"

#include "winnet/text_forms.h"

namespace vx::winnet {
namespace {

using Kind = FirewallRuleProperty::Kind;

constexpr std::int32_t kUdp = 17;
constexpr std::int32_t kInbound = 1;
constexpr std::int32_t kAllow = 1;
constexpr std::int32_t kAllProfiles = 0x7FFFFFFF;

// Protocol must stay ahead of LocalPorts: the firewall accepts ports only on a rule whose protocol
// already has them.
constexpr FirewallRuleProperty kProperties[] = {
    {"Name", Kind::kText, kVxDhcpRuleName},
    {"Protocol", Kind::kInteger, {}, kUdp},
    {"LocalPorts", Kind::kText, "67-68"},
    {"Direction", Kind::kInteger, {}, kInbound},
    {"Action", Kind::kInteger, {}, kAllow},
    {"Profiles", Kind::kInteger, {}, kAllProfiles},
    {"Enabled", Kind::kBool},
};

bool IsSmallInteger(win::VARTYPE vt) {
  switch (vt) {
    case win::VT_I1:
    case win::VT_UI1:
    case win::VT_I2:
    case win::VT_UI2:
    case win::VT_I4:
    case win::VT_UI4:
    case win::VT_INT:
    case win::VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsUnsigned(win::VARTYPE vt) {
  return vt == win::VT_UI1 || vt == win::VT_UI2 || vt == win::VT_UI4 || vt == win::VT_UI8 ||
         vt == win::VT_UINT;
}

}  // namespace

std::span<const FirewallRuleProperty> VxDhcpRuleProperties() { return kProperties; }

ComPropertyValue ComPropertyValueOf(const win::VARIANT& v) {
  ComPropertyValue out{.vt = v.vt};
  if (v.vt == win::VT_BSTR) {
    out.text = Utf16ToUtf8(std::u16string_view(v.bstrVal, win::SysStringLen(v.bstrVal)));
  } else if (v.vt == win::VT_BOOL) {
    out.flag = v.boolVal != win::VARIANT_FALSE;
  } else if (IsUnsigned(v.vt)) {
    out.integer = static_cast<std::int64_t>(v.ullVal);
  } else {
    out.integer = v.llVal;
  }
  return out;
}

bool FirewallPropertyMatches(const FirewallRuleProperty& expected, const ComPropertyValue& read) {
  switch (expected.kind) {
    case Kind::kText:
      return read.vt == win::VT_BSTR && read.text == expected.text;
    case Kind::kInteger:
      // ComPropertyValueOf fills `integer` for types that are neither text nor boolean, so the
      // type test keeps a non-number from matching by its raw bits.
      return IsSmallInteger(read.vt) && read.integer == expected.number;
    case Kind::kBool:
      return read.vt == win::VT_BOOL && read.flag;
  }
  return false;
}

}  // namespace vx::winnet
