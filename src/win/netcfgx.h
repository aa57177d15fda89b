// The network configuration objects (INetCfg): the machine's network
// components (adapters, protocols), their bindings, and the write lock that
// keeps two programs from changing them at once. Methods return the HRESULT
// Windows returns; a change is kept only when Apply is called.
#pragma once

#include <string_view>

#include "win/com.h"
#include "win/devguid.h"
#include "win/guid.h"

namespace vx::win {

// {5B035261-40F9-11D1-AAEC-00805FC1270E}
inline constexpr CLSID CLSID_CNetCfg = {
    0x5B035261, 0x40F9, 0x11D1, {0xAA, 0xEC, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE93-306E-11D1-AACF-00805FC1270E}
inline constexpr IID IID_INetCfg = {
    0xC0E8AE93, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE9F-306E-11D1-AACF-00805FC1270E}
inline constexpr IID IID_INetCfgLock = {
    0xC0E8AE9F, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE99-306E-11D1-AACF-00805FC1270E}
inline constexpr IID IID_INetCfgComponent = {
    0xC0E8AE99, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE9E-306E-11D1-AACF-00805FC1270E}
inline constexpr IID IID_INetCfgComponentBindings = {
    0xC0E8AE9E, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE92-306E-11D1-AACF-00805FC1270E}
inline constexpr IID IID_IEnumNetCfgComponent = {
    0xC0E8AE92, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};

inline constexpr HRESULT NETCFG_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x8004A020);
inline constexpr HRESULT NETCFG_E_NOT_INITIALIZED = static_cast<HRESULT>(0x8004A021);
inline constexpr HRESULT NETCFG_E_IN_USE = static_cast<HRESULT>(0x8004A022);
inline constexpr HRESULT NETCFG_E_NO_WRITE_LOCK = static_cast<HRESULT>(0x8004A024);

class INetCfgComponent : public IUnknown {
 public:
  virtual HRESULT GetInstanceGuid(GUID* guid) = 0;
  // The component identifier ("ms_tcpip6"), from CoTaskMemAlloc.
  virtual HRESULT GetId(char16_t** id) = 0;

 protected:
  ~INetCfgComponent() = default;
};

class IEnumNetCfgComponent : public IUnknown {
 public:
  // Up to `count` components; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, INetCfgComponent** components, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumNetCfgComponent() = default;
};

// A component's bindings to another: S_OK or S_FALSE for the questions.
class INetCfgComponentBindings : public IUnknown {
 public:
  virtual HRESULT BindTo(INetCfgComponent* other) = 0;
  virtual HRESULT UnbindFrom(INetCfgComponent* other) = 0;
  virtual HRESULT IsBoundTo(INetCfgComponent* other) = 0;
  virtual HRESULT IsBindableTo(INetCfgComponent* other) = 0;

 protected:
  ~INetCfgComponentBindings() = default;
};

class INetCfgLock : public IUnknown {
 public:
  // Waits up to `timeout_ms` for the lock. S_FALSE when another program
  // still holds it; its description then comes in `holder` (from
  // CoTaskMemAlloc, may be null).
  virtual HRESULT AcquireWriteLock(DWORD timeout_ms, std::string_view client_description,
                                   char16_t** holder) = 0;
  virtual HRESULT ReleaseWriteLock() = 0;

 protected:
  ~INetCfgLock() = default;
};

class INetCfg : public IUnknown {
 public:
  virtual HRESULT Initialize(void* reserved) = 0;
  // Drops every change not applied.
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT EnumComponents(const GUID* device_class, IEnumNetCfgComponent** components) = 0;
  // S_FALSE and no component for an identifier the machine lacks.
  virtual HRESULT FindComponent(std::string_view id, INetCfgComponent** component) = 0;

 protected:
  ~INetCfg() = default;
};

}  // namespace vx::win
