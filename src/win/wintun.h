// The Wintun driver's library: TUN adapters and their sessions. Texts are
// UTF-8.
//
// Result shape: where the library returns a null handle and leaves the
// reason in GetLastError, a value with the Windows error number
// (WinResult); the other calls return the number itself (0 on success) or
// nothing.
//
// A session carries flows rather than IP packets: each connection an
// application of this machine makes through the adapter (a TCP stream, or
// UDP datagrams to one destination) arrives as one flow, with its original
// destination and a connected socket (winsock.h) whose other end is the
// application's own. The reader relays it and closes it.
#pragma once

#include <string_view>

#include "win/guid.h"
#include "win/ip_types.h"
#include "win/types.h"
#include "win/wait.h"
#include "win/winsock.h"

namespace vx::win {

using WINTUN_ADAPTER_HANDLE = HANDLE;
using WINTUN_SESSION_HANDLE = HANDLE;

inline constexpr DWORD WINTUN_MIN_RING_CAPACITY = 0x20000;    // 128 KiB
inline constexpr DWORD WINTUN_MAX_RING_CAPACITY = 0x4000000;  // 64 MiB

// A new adapter named `name` (its friendly name, kept as given), present
// as a network device with hardware ID "Wintun", IfType 53 and the
// description "Wintun Userspace Tunnel"; down until a session starts. The
// GUID is `requested_guid` when given, else a fresh one.
// ERROR_ALREADY_EXISTS when an adapter has that name (without regard to
// case) or that GUID; ERROR_INVALID_PARAMETER for an empty name.
WinResult<WINTUN_ADAPTER_HANDLE> WintunCreateAdapter(std::string_view name,
                                                     std::string_view tunnel_type,
                                                     const GUID* requested_guid);

// Ends an open session of the adapter, then removes the adapter with its
// addresses and routes. A process that ends without this call leaves its
// adapter behind, down.
void WintunCloseAdapter(WINTUN_ADAPTER_HANDLE adapter);

// The adapter's LUID; for addresses and routes through IP Helper.
NET_LUID WintunGetAdapterLUID(WINTUN_ADAPTER_HANDLE adapter);

// Starts the adapter's one session; the adapter is up while it lasts.
// `capacity` is a power of two from WINTUN_MIN_RING_CAPACITY to
// WINTUN_MAX_RING_CAPACITY (else ERROR_INVALID_PARAMETER);
// ERROR_ALREADY_EXISTS while another session of the adapter is open;
// ERROR_INVALID_HANDLE for an adapter that is not open.
WinResult<WINTUN_SESSION_HANDLE> WintunStartSession(WINTUN_ADAPTER_HANDLE adapter, DWORD capacity);

// Ends the session: the adapter goes down, and a WintunReceiveFlow waiting
// on it returns ERROR_HANDLE_EOF.
void WintunEndSession(WINTUN_SESSION_HANDLE session);

struct WINTUN_FLOW {
  int Protocol = 0;                // IPPROTO_TCP or IPPROTO_UDP
  SOCKADDR_INET Source;            // the application's end, as seen on the adapter
  SOCKADDR_INET Destination;       // where the application sent it
  SOCKET Socket = INVALID_SOCKET;  // the reader's end; close it with closesocket
};

// Waits up to `timeout_ms` (INFINITE: without end) for the next flow:
// ERROR_NO_MORE_ITEMS when none came in time, ERROR_HANDLE_EOF once the
// session has ended, ERROR_INVALID_HANDLE for a session that is not open.
DWORD WintunReceiveFlow(WINTUN_SESSION_HANDLE session, DWORD timeout_ms, WINTUN_FLOW* flow);

}  // namespace vx::win
