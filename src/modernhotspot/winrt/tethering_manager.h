// The tethering manager of a profile and a Wi-Fi adapter, and what the
// start, stop, status and clients operations read from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/winrt/com_ref.h"
#include "win/guid.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt {

using Manager = win::INetworkOperatorTetheringManager;
using AccessPointConfiguration = win::INetworkOperatorTetheringAccessPointConfiguration;

// The state read from a manager: 0 unknown, 1 on, 2 off, 3 in transition.
struct NativeSnapshot {
  std::int32_t state = 0;
  std::string ssid;
  win::GUID profile_guid;
  win::GUID wifi_guid;
  std::uint32_t client_count = 0;
  int profile_match_count = 0;
  int wifi_match_count = 0;
  RadioState radio_state;
};

// A start's or stop's status (-1 when none was read) and the class of
// Windows' additional error message.
struct NativeOperation {
  std::int32_t status = -1;
  AdditionalErrorClass additional_error_class = kErrorClassNone;
};

// Errors: the activation's, the ABIError of
// "Tethering.CreateFromConnectionProfileWithTargetAdapter",
// "CreateFromConnectionProfileWithTargetAdapter 返回空 manager", the query of
// "TetheringManager".
Result<Ref<Manager>> CreateManager(const Context& ctx, win::IConnectionProfile* profile,
                                   win::INetworkAdapter* adapter);

Result<std::int32_t> ManagerState(Manager* manager);
// "GetCurrentAccessPointConfiguration 返回空配置" for a null one.
Result<Ref<AccessPointConfiguration>> ManagerConfiguration(Manager* manager);
Result<std::string> ManagerSSID(Manager* manager);
// State, SSID and client count, with the given GUIDs and counts; the radio
// state is left for the caller.
Result<NativeSnapshot> SnapshotManager(Manager* manager, int profile_match_count,
                                       int wifi_match_count, const win::GUID& profile_guid,
                                       const win::GUID& wifi_guid);

struct OperationResultRead {
  std::int32_t status = -1;
  AdditionalErrorClass additional_error_class;
  Error err;
};
// Status ("<name>.Status"), then the message ("<name>.AdditionalErrorMessage"),
// kept only as its class.
OperationResultRead ReadOperationResult(win::INetworkOperatorTetheringOperationResult* result,
                                        std::string_view name);

}  // namespace vx::modernhotspot::winrt
