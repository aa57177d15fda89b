#include "winnet/tun/foreign_wfp_policy.h"

#include <set>
#include <string_view>

#include "base/strcat.h"
#include "win/errors.h"
#include "winnet/network_guid.h"
#include "winnet/text_forms.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {
namespace {

using win::DWORD;
using win::HANDLE;
using win::UINT32;

Error CallFailed(std::string_view call, DWORD code) { return Wrap(Win32Error(code), call); }

// An enumeration handle, destroyed on every way out.
class EnumHandle {
 public:
  using Destroy = DWORD (*)(HANDLE, HANDLE);
  EnumHandle(HANDLE engine, HANDLE handle, Destroy destroy)
      : engine_(engine), handle_(handle), destroy_(destroy) {}
  EnumHandle(const EnumHandle&) = delete;
  EnumHandle& operator=(const EnumHandle&) = delete;
  ~EnumHandle() { (void)destroy_(engine_, handle_); }
  HANDLE get() const { return handle_; }

 private:
  HANDLE engine_;
  HANDLE handle_;
  Destroy destroy_;
};

// The provider key as the foreign-provider set holds it.
std::string BracedKey(const win::GUID& g) { return Braces(NetworkGUIDText(g)); }

bool NamesVpn(std::string_view identity) {
  return NetworkIdentityHasMarker(identity, VpnIdentityMarkers());
}

// Calls `each` for every entry of an enumeration, a page at a time.
template <class Entry, class Each>
Error Enumerate(HANDLE engine, HANDLE enumeration, UINT32 page, std::string_view call,
                DWORD (*enumerate)(HANDLE, HANDLE, UINT32, Entry***, UINT32*), Each each) {
  for (;;) {
    win::FwpmEntries<Entry> entries;
    UINT32 n = 0;
    if (DWORD err = enumerate(engine, enumeration, page, entries.out(), &n)) {
      return CallFailed(call, err);
    }
    if (n == 0 || entries.get() == nullptr) return {};
    for (UINT32 i = 0; i < n; ++i) {
      if (entries.get()[i] != nullptr) each(*entries.get()[i]);
    }
  }
}

Error EnumerateForeignWfpProviders(HANDLE engine, std::set<std::string>* foreign) {
  auto created = win::FwpmProviderCreateEnumHandle0(engine, nullptr);
  if (created.error) return CallFailed("FwpmProviderCreateEnumHandle0", created.error);
  EnumHandle enumeration(engine, created.value, &win::FwpmProviderDestroyEnumHandle0);
  return Enumerate<win::FWPM_PROVIDER0>(
      engine, enumeration.get(), kWfpProviderPage, "FwpmProviderEnum0", &win::FwpmProviderEnum0,
      [&](const win::FWPM_PROVIDER0& p) {
        std::string identity = StrCat(Utf16PointerString(p.displayData.name), " ",
                                      Utf16PointerString(p.displayData.description), " ",
                                      Utf16PointerString(p.serviceName));
        if (NamesVpn(identity)) foreign->insert(BracedKey(p.providerKey));
      });
}

Error EnumerateForeignWfpFilters(HANDLE engine, const std::set<std::string>& foreign,
                                 ForeignWfpPolicy* policy) {
  auto created = win::FwpmFilterCreateEnumHandle0(engine, nullptr);
  if (created.error) return CallFailed("FwpmFilterCreateEnumHandle0", created.error);
  EnumHandle enumeration(engine, created.value, &win::FwpmFilterDestroyEnumHandle0);
  return Enumerate<win::FWPM_FILTER0>(
      engine, enumeration.get(), kWfpFilterPage, "FwpmFilterEnum0", &win::FwpmFilterEnum0,
      [&](const win::FWPM_FILTER0& f) {
        bool of_foreign_provider =
            f.providerKey != nullptr && foreign.contains(BracedKey(*f.providerKey));
        bool named_foreign = NamesVpn(StrCat(Utf16PointerString(f.displayData.name), " ",
                                             Utf16PointerString(f.displayData.description)));
        if (of_foreign_provider || named_foreign) ++policy->filter_count;
        // A filter that clears its action right lets lower filters
        // override it: it decides nothing.
        if (!of_foreign_provider || (f.flags & win::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT) != 0) {
          return;
        }
        switch (ClassifyForeignWfpAction(f.action.type)) {
          case ForeignWfpAction::kBlock:
            (f.numFilterConditions == 0 ? policy->blocking : policy->uncertain) = true;
            break;
          case ForeignWfpAction::kUncertain:
            policy->uncertain = true;
            break;
          case ForeignWfpAction::kNeutral:
            break;
        }
      });
}

}  // namespace

ForeignWfpAction ClassifyForeignWfpAction(UINT32 action_type) {
  switch (action_type) {
    case win::FWP_ACTION_BLOCK:
      return ForeignWfpAction::kBlock;
    case win::FWP_ACTION_PERMIT:
    case win::FWP_ACTION_CONTINUE:
    case win::FWP_ACTION_NONE:
    case win::FWP_ACTION_NONE_NO_MATCH:
      return ForeignWfpAction::kNeutral;
  }
  return ForeignWfpAction::kUncertain;
}

std::string Utf16PointerString(const char16_t* text) {
  return text == nullptr ? std::string() : Utf16ToUtf8(text);
}

ForeignWfpPolicy CollectForeignWfpPolicyDetailed() {
  ForeignWfpPolicy policy;
  auto opened = win::FwpmEngineOpen0(nullptr, win::RPC_C_AUTHN_DEFAULT, nullptr, nullptr);
  if (opened.error) {
    policy.error = CallFailed("FwpmEngineOpen0", opened.error);
    return policy;
  }
  win::UniqueFwpmEngine engine(opened.value);

  std::set<std::string> foreign;
  if (Error err = EnumerateForeignWfpProviders(engine.get(), &foreign)) {
    policy.error = err;
    return policy;
  }
  policy.provider_count = static_cast<int>(foreign.size());
  policy.error = EnumerateForeignWfpFilters(engine.get(), foreign, &policy);
  return policy;
}

}  // namespace vx::winnet
