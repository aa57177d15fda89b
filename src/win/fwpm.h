// Windows Filtering Platform management: an engine session and the
// enumeration of its providers and filters. An enumeration hands out an
// array of entry pointers in one block of memory that is the caller's until
// FwpmFreeMemory0; the texts inside are UTF-16 and null when absent, as
// Windows gives them. Every function returns the Windows error number (0 on
// success).
#pragma once

#include <cstdint>
#include <utility>

#include "win/guid.h"
#include "win/types.h"

namespace vx::win {

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

// Authentication services of an engine session.
inline constexpr UINT32 RPC_C_AUTHN_WINNT = 10;
inline constexpr UINT32 RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;

// Action types: a base value with its terminating, non-terminating and
// callout flags.
inline constexpr UINT32 FWP_ACTION_FLAG_TERMINATING = 0x1000;
inline constexpr UINT32 FWP_ACTION_FLAG_NON_TERMINATING = 0x2000;
inline constexpr UINT32 FWP_ACTION_FLAG_CALLOUT = 0x4000;
inline constexpr UINT32 FWP_ACTION_BLOCK = 0x1001;
inline constexpr UINT32 FWP_ACTION_PERMIT = 0x1002;
inline constexpr UINT32 FWP_ACTION_CALLOUT_TERMINATING = 0x5003;
inline constexpr UINT32 FWP_ACTION_CALLOUT_INSPECTION = 0x6004;
inline constexpr UINT32 FWP_ACTION_CALLOUT_UNKNOWN = 0x4005;
inline constexpr UINT32 FWP_ACTION_CONTINUE = 0x2006;
inline constexpr UINT32 FWP_ACTION_NONE = 0x7;
inline constexpr UINT32 FWP_ACTION_NONE_NO_MATCH = 0x8;

// Filter flags.
inline constexpr UINT32 FWPM_FILTER_FLAG_NONE = 0x0;
inline constexpr UINT32 FWPM_FILTER_FLAG_PERSISTENT = 0x1;
inline constexpr UINT32 FWPM_FILTER_FLAG_BOOTTIME = 0x2;
inline constexpr UINT32 FWPM_FILTER_FLAG_HAS_PROVIDER_CONTEXT = 0x4;
inline constexpr UINT32 FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT = 0x8;
inline constexpr UINT32 FWPM_FILTER_FLAG_PERMIT_IF_CALLOUT_UNREGISTERED = 0x10;
inline constexpr UINT32 FWPM_FILTER_FLAG_DISABLED = 0x20;
inline constexpr UINT32 FWPM_FILTER_FLAG_INDEXED = 0x40;

// Provider flags.
inline constexpr UINT32 FWPM_PROVIDER_FLAG_PERSISTENT = 0x1;
inline constexpr UINT32 FWPM_PROVIDER_FLAG_DISABLED = 0x10;

struct FWPM_DISPLAY_DATA0 {
  const char16_t* name = nullptr;
  const char16_t* description = nullptr;
};

struct FWPM_PROVIDER0 {
  GUID providerKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT32 flags = 0;
  const char16_t* serviceName = nullptr;
};

struct FWPM_ACTION0 {
  UINT32 type = 0;
  GUID filterType;  // the callout key for callout actions
};

// The parts of a filter its enumeration is read for; the conditions
// themselves are not handed over, only their number.
struct FWPM_FILTER0 {
  GUID filterKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT32 flags = 0;
  const GUID* providerKey = nullptr;  // null: no provider
  GUID layerKey;
  GUID subLayerKey;
  UINT32 numFilterConditions = 0;
  FWPM_ACTION0 action;
  UINT64 filterId = 0;
};

// Records the machine takes none of: only null pointers can be passed.
struct SEC_WINNT_AUTH_IDENTITY_W;
struct FWPM_SESSION0;
struct FWPM_PROVIDER_ENUM_TEMPLATE0;
struct FWPM_FILTER_ENUM_TEMPLATE0;

// A session with the local engine: `server_name` null. A remote server
// gives RPC_S_SERVER_UNAVAILABLE.
WinResult<HANDLE> FwpmEngineOpen0(const char16_t* server_name, UINT32 authn_service,
                                  const SEC_WINNT_AUTH_IDENTITY_W* auth_identity,
                                  const FWPM_SESSION0* session);
// ERROR_INVALID_HANDLE for a handle that is not an open engine. Its
// enumeration handles close with it.
DWORD FwpmEngineClose0(HANDLE engine_handle);

// An enumeration sees the objects that existed when its handle was made.
// Each Enum0 call hands out up to `num_entries_requested` further entries;
// past the last, 0 entries and a null array. ERROR_INVALID_HANDLE for an
// engine or enumeration handle that is not open (or not of this engine),
// ERROR_INVALID_PARAMETER for null out pointers or a request of 0 entries.
WinResult<HANDLE> FwpmProviderCreateEnumHandle0(HANDLE engine_handle,
                                                const FWPM_PROVIDER_ENUM_TEMPLATE0* enum_template);
DWORD FwpmProviderEnum0(HANDLE engine_handle, HANDLE enum_handle, UINT32 num_entries_requested,
                        FWPM_PROVIDER0*** entries, UINT32* num_entries_returned);
DWORD FwpmProviderDestroyEnumHandle0(HANDLE engine_handle, HANDLE enum_handle);

WinResult<HANDLE> FwpmFilterCreateEnumHandle0(HANDLE engine_handle,
                                              const FWPM_FILTER_ENUM_TEMPLATE0* enum_template);
DWORD FwpmFilterEnum0(HANDLE engine_handle, HANDLE enum_handle, UINT32 num_entries_requested,
                      FWPM_FILTER0*** entries, UINT32* num_entries_returned);
DWORD FwpmFilterDestroyEnumHandle0(HANDLE engine_handle, HANDLE enum_handle);

// Releases memory an enumeration handed out and sets `*p` to null; a null
// `p` or `*p` is nothing to release.
void FwpmFreeMemory0(void** p);

// Owns one engine session; closes it on every way out.
class UniqueFwpmEngine {
 public:
  UniqueFwpmEngine() = default;
  explicit UniqueFwpmEngine(HANDLE h) : h_(h) {}
  UniqueFwpmEngine(UniqueFwpmEngine&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueFwpmEngine& operator=(UniqueFwpmEngine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueFwpmEngine(const UniqueFwpmEngine&) = delete;
  UniqueFwpmEngine& operator=(const UniqueFwpmEngine&) = delete;
  ~UniqueFwpmEngine() { reset(); }

  HANDLE get() const noexcept { return h_; }
  DWORD Close() { return h_ ? FwpmEngineClose0(std::exchange(h_, nullptr)) : 0; }
  void reset() { (void)Close(); }

 private:
  HANDLE h_ = nullptr;
};

// Owns the array of one Enum0 call; released with FwpmFreeMemory0.
template <class Entry>
class FwpmEntries {
 public:
  FwpmEntries() = default;
  FwpmEntries(const FwpmEntries&) = delete;
  FwpmEntries& operator=(const FwpmEntries&) = delete;
  ~FwpmEntries() { reset(); }

  // For the Enum0 call to fill; releases what was held before.
  Entry*** out() {
    reset();
    return &entries_;
  }
  Entry** get() const noexcept { return entries_; }
  void reset() {
    if (entries_ == nullptr) return;
    void* block = std::exchange(entries_, nullptr);
    FwpmFreeMemory0(&block);
  }

 private:
  Entry** entries_ = nullptr;
};

}  // namespace vx::win
