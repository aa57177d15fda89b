// SetupAPI over the device classes: a device information set of one class,
// its devices by index, their identity (instance ID, registry properties,
// driver key) and their removal through the class installer. Texts are
// UTF-8. Functions return the Windows error number (0 on success); the
// SetupAPI numbers are the ones Windows gives (0xE00002xx).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "win/devguid.h"
#include "win/guid.h"
#include "win/registry.h"
#include "win/types.h"

namespace vx::win {

using HDEVINFO = HANDLE;
using HWND = HANDLE;
using DI_FUNCTION = UINT;

// SetupDiGetClassDevsEx flags.
inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

// Registry properties of a device.
inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
inline constexpr DWORD SPDRP_SERVICE = 0x04;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;

// SetupDiOpenDevRegKey scope and key type.
inline constexpr DWORD DICS_FLAG_GLOBAL = 0x1;
inline constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 0x2;
inline constexpr DWORD DIREG_DEV = 0x1;
inline constexpr DWORD DIREG_DRV = 0x2;

// Install functions and parameters.
inline constexpr DI_FUNCTION DIF_REMOVE = 5;
inline constexpr DWORD DI_QUIETINSTALL = 0x00800000;
inline constexpr DWORD DI_REMOVEDEVICE_GLOBAL = 0x1;
inline constexpr DWORD DI_REMOVEDEVICE_CONFIGSPECIFIC = 0x2;

// SetupAPI error numbers. A record of the wrong size gives
// ERROR_INVALID_USER_BUFFER (errors.h).
inline constexpr DWORD ERROR_KEY_DOES_NOT_EXIST = 0xE0000204;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
inline constexpr DWORD ERROR_INVALID_MACHINENAME = 0xE0000220;

// One device of a set: what SetupDiEnumDeviceInfo fills in. `DevInst`
// names the device within its set, `Reserved` ties the record to that set.
struct SP_DEVINFO_DATA {
  DWORD cbSize = sizeof(SP_DEVINFO_DATA);
  GUID ClassGuid;
  DWORD DevInst = 0;
  std::uintptr_t Reserved = 0;
};

// The install parameters of one device; only Flags is read by the machine.
struct SP_DEVINSTALL_PARAMS {
  DWORD cbSize = sizeof(SP_DEVINSTALL_PARAMS);
  DWORD Flags = 0;
  DWORD FlagsEx = 0;
  HWND hwndParent = nullptr;
};

// The class install parameters as Windows lays them out: an 8-byte header
// naming the install function, then that function's own fields.
struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  DI_FUNCTION InstallFunction = 0;
};
struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope = DI_REMOVEDEVICE_GLOBAL;
  DWORD HwProfile = 0;
};
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8 && sizeof(SP_REMOVEDEVICE_PARAMS) == 16);

// A set of the devices of `class_guid`, present or not unless DIGCF_PRESENT
// is given. `enumerator` and `device_info_set` must be null and
// `machine_name` null or "" (the local machine): others give
// ERROR_INVALID_MACHINENAME or ERROR_INVALID_PARAMETER. The set sees the
// devices that existed when it was made.
WinResult<HDEVINFO> SetupDiGetClassDevsExW(const GUID* class_guid, const char* enumerator,
                                           HWND parent, DWORD flags, HDEVINFO device_info_set,
                                           const char* machine_name, void* reserved);
// ERROR_INVALID_HANDLE for a set that is not open.
DWORD SetupDiDestroyDeviceInfoList(HDEVINFO device_info_set);

// Device `index` of the set; ERROR_NO_MORE_ITEMS past the last.
// ERROR_INVALID_USER_BUFFER for a record whose cbSize is not its size.
DWORD SetupDiEnumDeviceInfo(HDEVINFO device_info_set, DWORD index, SP_DEVINFO_DATA* data);

// The device instance ID ("PCI\VEN_...\..."). The calls on one device give
// ERROR_INVALID_HANDLE for a set that is not open and ERROR_INVALID_PARAMETER
// for a device not of the set.
WinResult<std::string> SetupDiGetDeviceInstanceIdW(HDEVINFO device_info_set,
                                                   const SP_DEVINFO_DATA* data);
// One registry property, REG_SZ or REG_MULTI_SZ; ERROR_INVALID_DATA when
// the device has none.
WinResult<RegValue> SetupDiGetDeviceRegistryPropertyW(HDEVINFO device_info_set,
                                                      const SP_DEVINFO_DATA* data, DWORD property);
// The device's driver key (DIREG_DRV) or hardware key (DIREG_DEV), opened
// as a registry key to close with RegCloseKey. ERROR_KEY_DOES_NOT_EXIST
// when the device has none.
WinResult<HKEY> SetupDiOpenDevRegKey(HDEVINFO device_info_set, const SP_DEVINFO_DATA* data,
                                     DWORD scope, DWORD hw_profile, DWORD key_type, REGSAM desired);

WinResult<SP_DEVINSTALL_PARAMS> SetupDiGetDeviceInstallParamsW(HDEVINFO device_info_set,
                                                               const SP_DEVINFO_DATA* data);
DWORD SetupDiSetDeviceInstallParamsW(HDEVINFO device_info_set, const SP_DEVINFO_DATA* data,
                                     const SP_DEVINSTALL_PARAMS& params);
// `size` bytes of parameters starting with their header; for DIF_REMOVE
// exactly an SP_REMOVEDEVICE_PARAMS. ERROR_INVALID_PARAMETER otherwise.
DWORD SetupDiSetClassInstallParamsW(HDEVINFO device_info_set, const SP_DEVINFO_DATA* data,
                                    const SP_CLASSINSTALL_HEADER* params, DWORD size);
// Runs the class installer. DIF_REMOVE removes the device (its adapter
// leaves the network and its driver key goes); ERROR_ACCESS_DENIED
// without an elevated token, ERROR_NO_SUCH_DEVINST for a device already
// gone.
DWORD SetupDiCallClassInstaller(DI_FUNCTION install_function, HDEVINFO device_info_set,
                                const SP_DEVINFO_DATA* data);

// ---- The configuration manager ---------------------------------------------

using CONFIGRET = DWORD;
using DEVINST = DWORD;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;

// CM_Locate_DevNodeW flags: present devices only, or those not present too.
inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x0;
inline constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 0x1;

// Device node status bits.
inline constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
inline constexpr ULONG DN_STARTED = 0x00000008;
inline constexpr ULONG DN_HAS_PROBLEM = 0x00000400;

// The device node of the device with this instance ID (without regard to
// case). CR_NO_SUCH_DEVNODE for a device that is not in the device tree
// (with the normal flag, one that is not present).
CONFIGRET CM_Locate_DevNodeW(DEVINST* dev_inst, std::string_view device_id, ULONG flags);
// Its status bits and problem number (0: no problem). CR_NO_SUCH_DEVNODE
// once the device has left the tree.
CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem_number, DEVINST dev_inst,
                                ULONG flags);

// Owns one device information set; destroys it on every way out.
class UniqueDevInfo {
 public:
  UniqueDevInfo() = default;
  explicit UniqueDevInfo(HDEVINFO h) : h_(h) {}
  UniqueDevInfo(UniqueDevInfo&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueDevInfo& operator=(UniqueDevInfo&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueDevInfo(const UniqueDevInfo&) = delete;
  UniqueDevInfo& operator=(const UniqueDevInfo&) = delete;
  ~UniqueDevInfo() { reset(); }

  HDEVINFO get() const noexcept { return h_; }
  void reset() {
    if (h_ != nullptr) (void)SetupDiDestroyDeviceInfoList(std::exchange(h_, nullptr));
  }

 private:
  HDEVINFO h_ = nullptr;
};

}  // namespace vx::win
