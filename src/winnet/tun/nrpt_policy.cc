#include "winnet/tun/nrpt_policy.h"

#include <string>
#include <vector>

#include "base/strcat.h"
#include "base/text.h"
#include "win/errors.h"
#include "win/registry.h"

namespace vx::winnet {
namespace {

// The rule's namespaces: a multi-string, or failing that a string.
std::vector<std::string> RuleNames(win::HKEY rule) {
  win::WinResult<win::RegValue> name = win::RegQueryValueExW(rule, "Name");
  if (!name.ok()) return {};
  switch (name.value.type) {
    case win::REG_MULTI_SZ:
      return name.value.strings;
    case win::REG_SZ:
    case win::REG_EXPAND_SZ:
      return {name.value.text};
  }
  return {};
}

bool CatchAll(std::string_view name) {
  std::string n = ToLowerAscii(TrimSpace(name));
  return n.empty() || n == "." || n == "*";
}

// Adds the rules below `path`; a key that does not exist has none.
Error ReadRules(std::string_view path, NrptPolicy* policy) {
  auto opened = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_ENUMERATE_SUB_KEYS);
  if (opened.error == win::ERROR_FILE_NOT_FOUND) return {};
  if (!opened.ok()) return Wrap(Win32Error(opened.error), StrCat("open NRPT key ", path));
  win::UniqueHkey key(opened.value);
  for (win::DWORD index = 0;; ++index) {
    auto sub = win::RegEnumKeyExW(key.get(), index);
    if (sub.error == win::ERROR_NO_MORE_ITEMS) return {};
    if (!sub.ok()) return Wrap(Win32Error(sub.error), StrCat("list NRPT rules of ", path));
    auto rule_opened = win::RegOpenKeyExW(key.get(), sub.value, 0, win::KEY_QUERY_VALUE);
    if (!rule_opened.ok()) {
      return Wrap(Win32Error(rule_opened.error), StrCat("open NRPT rule ", path, "\\", sub.value));
    }
    win::UniqueHkey rule(rule_opened.value);
    ++policy->rule_count;
    for (const std::string& name : RuleNames(rule.get())) {
      if (CatchAll(name)) policy->catch_all = true;
    }
  }
}

}  // namespace

NrptPolicy CollectNRPTPolicy() {
  NrptPolicy policy;
  for (std::string_view path : kNrptPolicyKeys) {
    policy.error = ReadRules(path, &policy);
    if (policy.error) break;
  }
  return policy;
}

}  // namespace vx::winnet
