// The Network List Manager: the network connections Windows knows, the
// adapter each runs over and the network it joins, with that network's
// category. Methods return the HRESULT Windows returns.
#pragma once

#include "win/com.h"
#include "win/guid.h"

namespace vx::win {

// {DCB00C01-570F-4A9B-8D69-199FDBA5723B}
inline constexpr CLSID CLSID_NetworkListManager = {
    0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00000-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkListManager = {
    0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00002-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetwork = {
    0xDCB00002, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00005-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkConnection = {
    0xDCB00005, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00006-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_IEnumNetworkConnections = {
    0xDCB00006, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

enum NLM_NETWORK_CATEGORY : int {
  NLM_NETWORK_CATEGORY_PUBLIC = 0,
  NLM_NETWORK_CATEGORY_PRIVATE = 1,
  NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED = 2,
};

class INetwork : public IUnknown {
 public:
  virtual HRESULT GetCategory(NLM_NETWORK_CATEGORY* category) = 0;

 protected:
  ~INetwork() = default;
};

class INetworkConnection : public IUnknown {
 public:
  // The interface GUID of the adapter the connection runs over.
  virtual HRESULT GetAdapterId(GUID* adapter) = 0;
  virtual HRESULT GetNetwork(INetwork** network) = 0;

 protected:
  ~INetworkConnection() = default;
};

class IEnumNetworkConnections : public IUnknown {
 public:
  // Up to `count` connections; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, INetworkConnection** connections, ULONG* fetched) = 0;

 protected:
  ~IEnumNetworkConnections() = default;
};

class INetworkListManager : public IUnknown {
 public:
  virtual HRESULT GetNetworkConnections(IEnumNetworkConnections** connections) = 0;

 protected:
  ~INetworkListManager() = default;
};

}  // namespace vx::win
