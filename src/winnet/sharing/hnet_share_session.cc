/*
 * Opens the Windows sharing manager through COM, enumerates its connections and reads or changes
 * their sharing settings. WithHNetShareObserved sets up the apartment and manager and lends the
 * manager to a callback, which can pass it to EachConnectionObserved; that in turn lends each
 * element to its own callback. The per-element helpers turn an element into properties or a
 * sharing configuration. Phases are announced before the work they name, so the last one reported
 * shows where a stall or failure happened.
 */
#include "winnet/sharing/hnet_share_session.h"

#include <cstdio>

#include "base/strcat.h"
#include "winnet/com/automation.h"
#include "winnet/com/com_apartment.h"
#include "winnet/com/com_helpers.h"
#include "winnet/debug_line.h"

namespace vx::winnet {
namespace {

// An empty setter is allowed, so callers without an observer need no special case.
void Observe(const PhaseSetter& observe, std::string_view phase) {
  if (observe) observe(phase);
}

// A COM failure with its HRESULT kept for look-ups.
Error HrError(std::string text, win::HRESULT hr) {
  return Error::FromData({.text = std::move(text), .hresult = static_cast<std::uint32_t>(hr)});
}

struct ProbedInterface {
  std::string_view name;
  const win::IID& iid;
};

// The interfaces an element answers, on the debug line.
void ProbeElement(win::IUnknown* element) {
  static const ProbedInterface kProbes[] = {
      {"IUnknown", win::IID_IUnknown},
      {"IDispatch", win::IID_IDispatch},
      {"INetConnection", win::IID_INetConnection},
      {"INetConnectionProps", win::IID_INetConnectionProps},
      {"INetSharingConfiguration", win::IID_INetSharingConfiguration},
  };
  for (const ProbedInterface& p : kProbes) {
    auto answered = ComQI(element, p.iid);
    if (answered.ok()) {
      Dbg("probe QI ", p.name, " OK");
      // A successful QueryInterface adds a reference. It is released at once so that probing
      // leaves the element's count unchanged.
      ComRelease(static_cast<win::IUnknown*>(*answered));
    } else {
      Dbg("probe QI ", p.name, " -> ", answered.error().text());
    }
  }
}

// The member pointer selects the getter, so one routine serves name, GUID and device name. A
// getter that fails yields an empty string, and the other fields are still read.
std::string ReadText(win::HRESULT (win::INetConnectionProps::*get)(win::BSTR*),
                     win::INetConnectionProps* props) {
  win::BSTR text = nullptr;
  if ((props->*get)(&text) != win::S_OK) {
    BstrToStringFree(text);
    return {};
  }
  return BstrToStringFree(text);
}

ConnectionProps ReadConnProps(win::INetConnectionProps* props) {
  return {.name = ReadText(&win::INetConnectionProps::get_Name, props),
          .guid = ReadText(&win::INetConnectionProps::get_Guid, props),
          .device_name = ReadText(&win::INetConnectionProps::get_DeviceName, props)};
}

// The cast to T is unchecked, so iid must be the identifier of T itself.
template <class T>
Result<ComRef<T>> Query(win::IUnknown* object, const win::IID& iid) {
  auto answered = ComQI(object, iid);
  if (!answered.ok()) return answered.error();
  return ComRef<T>(static_cast<T*>(*answered));
}

}  // namespace

std::string HrText(win::HRESULT hr) {
  char text[24];
  // The unsigned cast prints a negative HRESULT as its usual eight digits: access denied reads
  // "hr=0x80070005", while S_FALSE reads "hr=0x1".
  std::snprintf(text, sizeof text, "hr=0x%x", static_cast<unsigned>(hr));
  return text;
}

// The manager passed to fn is borrowed and valid only until fn returns. The locals are destroyed
// in reverse order, so the manager goes before the apartment it was created in; keep the apartment
// declared first.
Error WithHNetShareObserved(const PhaseSetter& observe, const SharingManagerFn& fn) {
  Observe(observe, "com_init");
  // Only S_FALSE (already initialised) is accepted beside S_OK.
  auto apartment = ComApartment::Enter();
  if (!apartment.ok()) return WrapHNetSharePhase("com_init", apartment.error());
  Observe(observe, "manager_create");
  auto object = CreateObject(kHNetShareProgID);
  if (!object.ok()) return WrapHNetSharePhase("manager_create", object.error());
  Observe(observe, "manager_query");
  auto manager = Query<win::INetSharingManager>(object->get(), win::IID_INetSharingManager);
  if (!manager.ok()) return WrapHNetSharePhase("manager_query", manager.error());
  Observe(observe, "sharing_installed");
  auto installed = GetProperty(manager->get(), "SharingInstalled");
  if (!installed.ok()) return WrapHNetSharePhase("sharing_installed", installed.error());
  // A property of any type other than boolean counts as not installed, and boolVal is read only
  // after the type is confirmed.
  if (installed->vt() != win::VT_BOOL || installed->get().boolVal == win::VARIANT_FALSE) {
    return WrapHNetSharePhase("sharing_installed", MakeError("SharingInstalled=false"));
  }
  return fn(manager->get());
}

Error EachConnectionObserved(const PhaseSetter& observe, win::INetSharingManager* manager,
                             const ConnectionFn& fn) {
  Observe(observe, "enum_connections");
  auto collection = GetProperty(manager, "EnumEveryConnection");
  if (!collection.ok()) return WrapHNetSharePhase("enum_connections", collection.error());
  // The type is tested before the pointer because a VARIANT is a union, and pdispVal means
  // something only for VT_DISPATCH.
  if (collection->vt() != win::VT_DISPATCH || collection->get().pdispVal == nullptr) {
    return WrapHNetSharePhase(
        "enum_connections",
        MakeError(StrCat("EnumEveryConnection non-dispatch VT=", collection->vt())));
  }
  Observe(observe, "enum_connections");
  Error err = ForEach(collection->get().pdispVal, [&](const win::VARIANT& item) -> Error {
    Dbg("elem VT=", item.vt);
    // Collections may deliver elements as either interface kind. Any other type reaches fn as a
    // null pointer, so fn must be ready for one; ConnProps, for example, returns an error.
    win::IUnknown* element = item.vt == win::VT_UNKNOWN    ? item.punkVal
                             : item.vt == win::VT_DISPATCH ? item.pdispVal
                                                           : nullptr;
    if (Error failed = fn(element)) return failed;
    // fn may have announced phases of its own. Setting this one again ascribes a stall while
    // fetching the next element to the enumeration, not to the previous element's last step.
    Observe(observe, "enum_connections");
    return {};
  });
  return WrapHNetSharePhase("enum_connections", err);
}

// Tries two routes: the element may answer INetConnectionProps directly, or it is queried as
// INetConnection and the manager is asked for its properties. It is an error only when both routes
// fail.
Result<ConnectionProps> ConnProps(win::INetSharingManager* manager, win::IUnknown* element) {
  if (element == nullptr) return MakeError("空连接指针");
  // Probing makes five extra queries for each element, so it is done only when the debug line is
  // on.
  if (DebugLineEnabled()) ProbeElement(element);
  if (auto props = Query<win::INetConnectionProps>(element, win::IID_INetConnectionProps);
      props.ok()) {
    return ReadConnProps(props->get());
  }
  auto connection = Query<win::INetConnection>(element, win::IID_INetConnection);
  if (!connection.ok()) {
    return Wrap(connection.error(), "元素既非 INetConnectionProps 也非 INetConnection");
  }
  ComRef<win::INetConnectionProps> props;
  win::HRESULT hr = manager->get_NetConnectionProps(connection->get(), props.put());
  // Success without an object is a failure as well; the text then reads "get_NetConnectionProps
  // hr=0x0".
  if (hr != win::S_OK || !props) return HrError(StrCat("get_NetConnectionProps ", HrText(hr)), hr);
  return ReadConnProps(props.get());
}

Result<ComRef<win::INetSharingConfiguration>> SharingConfigPtr(win::INetSharingManager* manager,
                                                               win::IUnknown* element) {
  auto connection = Query<win::INetConnection>(element, win::IID_INetConnection);
  // An element that does not answer INetConnection cannot be handed over as
  // one; the manager is asked with none and refuses.
  win::INetConnection* asked = connection.ok() ? connection->get() : nullptr;
  ComRef<win::INetSharingConfiguration> config;
  win::HRESULT hr = manager->get_INetSharingConfigurationForINetConnection(asked, config.put());
  if (hr != win::S_OK || !config) {
    // The qi_netconn value shows whether the element answered INetConnection, which tells a
    // refusal of a null connection from a refusal of a real one.
    return HrError(StrCat("get_INetSharingConfigurationForINetConnection ", HrText(hr),
                          " qi_netconn=", connection.ok()),
                   hr);
  }
  return config;
}

Result<bool> CfgSharingEnabled(win::INetSharingConfiguration* config) {
  win::VARIANT_BOOL enabled = win::VARIANT_FALSE;
  win::HRESULT hr = config->get_SharingEnabled(&enabled);
  if (hr != win::S_OK) return HrError(StrCat("get_SharingEnabled ", HrText(hr)), hr);
  // COM's true is -1, not 1, so the test is against VARIANT_FALSE.
  return enabled != win::VARIANT_FALSE;
}

Error CfgEnableSharing(win::INetSharingConfiguration* config, win::SHARINGCONNECTIONTYPE type) {
  win::HRESULT hr = config->EnableSharing(type);
  // Every code but S_OK is an error here, other success codes included. The connection type goes
  // into the text as its number, since the same call serves each type.
  if (hr != win::S_OK) {
    return HrError(StrCat("EnableSharing type=", static_cast<int>(type), " ", HrText(hr)), hr);
  }
  return {};
}

// Acts on this one configuration only; the other connection of a shared pair needs a call of its
// own.
Error CfgDisableSharing(win::INetSharingConfiguration* config) {
  win::HRESULT hr = config->DisableSharing();
  if (hr != win::S_OK) return HrError(StrCat("DisableSharing ", HrText(hr)), hr);
  return {};
}

}  // namespace vx::winnet
