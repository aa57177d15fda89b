/*
 * Sorts a free-text message into an error class by looking for fixed English and Chinese keywords.
 * The message is trimmed and lower-cased once, then the table is walked from the top and the first
 * hit decides. The table is built on first use and only read after that.
 */
#include "modernhotspot/winrt/additional_error_class.h"

#include <array>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unicode_lower.h"

namespace vx::modernhotspot::winrt {
namespace {

struct ClassKeywords {
  EnumValue<AdditionalErrorClassTag> cls;
  std::vector<std::string_view> keywords;
};

// The order decides: a message naming a band and a driver is band
// interference, one naming an adapter and a busy state a driver error.
const std::array<ClassKeywords, 8>& Table() {
  // Keywords must be written in lower case: they are compared with lower-cased text, so one with a
  // capital would never be found.
  static const std::array<ClassKeywords, 8> table = {{
      {kErrorClassBandInterference,
       {"interference", "frequency band", "radio restriction", "干扰", "频段", "无线电限制"}},
      {kErrorClassRadioOff,
       {"radio is off", "radio off", "wi-fi is off", "wifi is off", "wireless is off",
        "无线电已关闭", "无线网络已关闭", "wi-fi 已关闭", "wifi 已关闭"}},
      {kErrorClassPermissionDenied,
       {"access denied", "permission", "unauthorized", "not authorized", "拒绝访问", "权限",
        "未授权"}},
      {kErrorClassDriverError,
       {"driver", "adapter", "device error", "device failure", "驱动", "适配器", "设备错误",
        "设备故障"}},
      {kErrorClassBusy,
       {"busy", "in progress", "already starting", "operation pending", "正忙", "正在进行",
        "操作挂起"}},
      {kErrorClassUnsupported,
       {"not supported", "unsupported", "capability unavailable", "不支持", "功能不可用"}},
      {kErrorClassConfigInvalid,
       {"invalid configuration", "invalid config", "invalid parameter", "invalid profile",
        "配置无效", "参数无效", "配置文件无效"}},
      {kErrorClassEntitlement,
       {"entitlement", "subscription", "mobile operator", "carrier", "订阅", "移动运营商",
        "运营商授权"}},
  }};
  return table;
}

}  // namespace

AdditionalErrorClass ClassifyAdditionalError(std::string_view message) {
  std::string lower = LowerText(TrimSpace(message));
  if (lower.empty()) return kErrorClassNone;
  for (const ClassKeywords& entry : Table()) {
    for (std::string_view keyword : entry.keywords) {
      // A plain substring search without word boundaries, so "permissions" matches "permission".
      // For "Invalid parameter: not supported" the answer is unsupported, because that entry is
      // tried before the one for invalid configuration.
      if (lower.find(keyword) != std::string::npos) return entry.cls;
    }
  }
  return kErrorClassOther;
}

}  // namespace vx::modernhotspot::winrt
