// Windows Sockets: TCP and UDP sockets over IPv4, their time-outs and
// options, name lookups, and datagrams received and sent with their
// control data (packet information). Texts are UTF-8.
//
// Result shape: calls that Windows makes return SOCKET_ERROR and leave the
// reason in WSAGetLastError return the WSA error number itself here (0 on
// success); calls that also yield a value return it with the number
// (WinResult). GetAddrInfoW returns its error number, as Windows does.
//
// Where a destination is answered: a loopback address on this host's
// loopback; any other address by the interface the machine's best route
// picks for it (a TUN adapter's session, or the machine's outside world,
// outside.h).
//
// Control data is handed over in Windows' x64 layout: each message a header
// of an 8-byte length, a 4-byte level and a 4-byte type, then its data,
// messages at offsets rounded up to 8; integers little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "win/ioapiset.h"
#include "win/ip_types.h"
#include "win/types.h"

namespace vx::win {

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};

inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr DWORD WSA_FLAG_OVERLAPPED = 0x01;

// setsockopt levels and options. The two time-outs are a DWORD of
// milliseconds; 0 waits without end. SO_SNDBUF is an int of bytes the stack
// holds of a stream's sends.
inline constexpr int SOL_SOCKET = 0xffff;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_EXCLUSIVEADDRUSE = ~SO_REUSEADDR;  // -5
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_SNDTIMEO = 0x1005;
inline constexpr int SO_RCVTIMEO = 0x1006;
inline constexpr int IP_PKTINFO = 19;
inline constexpr int IP_UNICAST_IF = 31;

// Message flags.
inline constexpr DWORD MSG_TRUNC = 0x0100;
inline constexpr DWORD MSG_CTRUNC = 0x0200;

// shutdown's `how`.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// WSA error numbers.
inline constexpr DWORD WSAEINTR = 10004;
inline constexpr DWORD WSAEACCES = 10013;
inline constexpr DWORD WSAEFAULT = 10014;
inline constexpr DWORD WSAEINVAL = 10022;
inline constexpr DWORD WSAEMFILE = 10024;
inline constexpr DWORD WSAEWOULDBLOCK = 10035;
inline constexpr DWORD WSAENOTSOCK = 10038;
inline constexpr DWORD WSAEDESTADDRREQ = 10039;
inline constexpr DWORD WSAEMSGSIZE = 10040;
inline constexpr DWORD WSAEPROTOTYPE = 10041;
inline constexpr DWORD WSAENOPROTOOPT = 10042;
inline constexpr DWORD WSAEPROTONOSUPPORT = 10043;
inline constexpr DWORD WSAESOCKTNOSUPPORT = 10044;
inline constexpr DWORD WSAEOPNOTSUPP = 10045;
inline constexpr DWORD WSAEAFNOSUPPORT = 10047;
inline constexpr DWORD WSAEADDRINUSE = 10048;
inline constexpr DWORD WSAEADDRNOTAVAIL = 10049;
inline constexpr DWORD WSAENETDOWN = 10050;
inline constexpr DWORD WSAENETUNREACH = 10051;
inline constexpr DWORD WSAENETRESET = 10052;
inline constexpr DWORD WSAECONNABORTED = 10053;
inline constexpr DWORD WSAECONNRESET = 10054;
inline constexpr DWORD WSAENOBUFS = 10055;
inline constexpr DWORD WSAEISCONN = 10056;
inline constexpr DWORD WSAENOTCONN = 10057;
inline constexpr DWORD WSAESHUTDOWN = 10058;
inline constexpr DWORD WSAETIMEDOUT = 10060;
inline constexpr DWORD WSAECONNREFUSED = 10061;
inline constexpr DWORD WSAEHOSTUNREACH = 10065;
inline constexpr DWORD WSAHOST_NOT_FOUND = 11001;
inline constexpr DWORD WSATRY_AGAIN = 11002;
inline constexpr DWORD WSANO_RECOVERY = 11003;
inline constexpr DWORD WSANO_DATA = 11004;

// A new socket. Only AF_INET with SOCK_STREAM/IPPROTO_TCP or
// SOCK_DGRAM/IPPROTO_UDP (a protocol of 0 takes the type's own):
// WSAEAFNOSUPPORT for another family, WSAESOCKTNOSUPPORT or
// WSAEPROTONOSUPPORT for another type or protocol. `protocol_info` and
// `group` must be null and 0; flags other than WSA_FLAG_OVERLAPPED are
// WSAEINVAL. Close it with closesocket.
WinResult<SOCKET> WSASocketW(int af, int type, int protocol, const void* protocol_info,
                             unsigned group, DWORD flags);

// Connects to `name` (AF_INET). A TCP socket completes its handshake: a
// closed port is WSAECONNREFUSED; no route is WSAENETUNREACH; an outside
// destination nobody answers is WSAEHOSTUNREACH and sends nothing. A UDP
// socket only fixes its peer: datagrams from any other source are never
// delivered to it, and an outside destination nobody answers swallows what
// is sent. WSAEISCONN when already connected.
DWORD connect(SOCKET s, const SOCKADDR_INET& name);

// Sends or receives on a connected socket; the byte count comes back.
// recv answers 0 once a TCP peer has closed its side. A socket time-out
// that passes ends the call with WSAETIMEDOUT. WSAENOTCONN before connect;
// a UDP datagram longer than `len` is cut and reported as WSAEMSGSIZE with
// the bytes that fitted. `flags` must be 0. On a non-blocking socket
// (ioctlsocket) a call that would wait fails with WSAEWOULDBLOCK instead,
// and a send takes what fits.
WinResult<int> send(SOCKET s, const char* buf, int len, int flags);
WinResult<int> recv(SOCKET s, char* buf, int len, int flags);

// SOL_SOCKET with SO_RCVTIMEO or SO_SNDTIMEO (a DWORD, `optlen` 4; another
// length is WSAEFAULT). For a UDP socket also SO_EXCLUSIVEADDRUSE,
// SO_REUSEADDR and SO_BROADCAST (a 4-byte integer), IPPROTO_IP with
// IP_PKTINFO (a 4-byte integer) and IP_UNICAST_IF (the interface index in
// network byte order; 0: none); a value shorter than 4 bytes is WSAEFAULT.
// SO_EXCLUSIVEADDRUSE and SO_REUSEADDR exclude each other, and neither can
// be set once bound (WSAEINVAL). Anything else is WSAENOPROTOOPT.
DWORD setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen);

// ioctlsocket's FIONBIO: `*argp` non-zero makes the socket non-blocking,
// zero blocking again (the default). connect still completes before it
// returns. Another command is WSAEINVAL; `argp` null is WSAEFAULT.
inline constexpr long FIONBIO = static_cast<long>(0x8004667EL);
DWORD ioctlsocket(SOCKET s, long cmd, ULONG* argp);

// WSAPoll's events. POLLERR, POLLHUP and POLLNVAL are only reported.
inline constexpr short POLLERR = 0x0001;
inline constexpr short POLLHUP = 0x0002;
inline constexpr short POLLNVAL = 0x0004;
inline constexpr short POLLWRNORM = 0x0010;
inline constexpr short POLLOUT = POLLWRNORM;
inline constexpr short POLLRDNORM = 0x0100;
inline constexpr short POLLIN = POLLRDNORM;

struct WSAPOLLFD {
  SOCKET fd = INVALID_SOCKET;
  short events = 0;
  short revents = 0;
};

// Waits until a socket of `fds` can be read (POLLRDNORM: data, the peer's
// end, or a connection to accept) or written (POLLWRNORM) as its `events`
// ask, or has failed or hung up (reported whatever was asked), or
// `timeout` ms have passed (negative: no limit; 0: at once). Sets each
// `revents` and returns how many are set; a socket that is not open (or
// was closed meanwhile) reports POLLNVAL. `events` other than POLLRDNORM
// and POLLWRNORM are WSAEINVAL, a bound UDP socket WSAEOPNOTSUPP.
WinResult<int> WSAPoll(std::span<WSAPOLLFD> fds, int timeout);

// ---- Socket notifications on a completion port (ioapiset.h) --------------

inline constexpr std::uint16_t SOCK_NOTIFY_REGISTER_EVENT_NONE = 0x00;
inline constexpr std::uint16_t SOCK_NOTIFY_REGISTER_EVENT_IN = 0x01;
inline constexpr std::uint16_t SOCK_NOTIFY_REGISTER_EVENT_OUT = 0x02;
inline constexpr std::uint16_t SOCK_NOTIFY_REGISTER_EVENT_HANGUP = 0x04;
inline constexpr std::uint16_t SOCK_NOTIFY_EVENT_IN = SOCK_NOTIFY_REGISTER_EVENT_IN;
inline constexpr std::uint16_t SOCK_NOTIFY_EVENT_OUT = SOCK_NOTIFY_REGISTER_EVENT_OUT;
inline constexpr std::uint16_t SOCK_NOTIFY_EVENT_HANGUP = SOCK_NOTIFY_REGISTER_EVENT_HANGUP;
inline constexpr std::uint16_t SOCK_NOTIFY_EVENT_ERR = 0x40;
inline constexpr std::uint16_t SOCK_NOTIFY_EVENT_REMOVE = 0x80;

inline constexpr std::uint8_t SOCK_NOTIFY_OP_NONE = 0x00;
inline constexpr std::uint8_t SOCK_NOTIFY_OP_ENABLE = 0x01;
inline constexpr std::uint8_t SOCK_NOTIFY_OP_DISABLE = 0x02;
inline constexpr std::uint8_t SOCK_NOTIFY_OP_REMOVE = 0x04;

inline constexpr std::uint8_t SOCK_NOTIFY_TRIGGER_ONESHOT = 0x01;
inline constexpr std::uint8_t SOCK_NOTIFY_TRIGGER_PERSISTENT = 0x02;
inline constexpr std::uint8_t SOCK_NOTIFY_TRIGGER_LEVEL = 0x04;
inline constexpr std::uint8_t SOCK_NOTIFY_TRIGGER_EDGE = 0x08;

struct SOCK_NOTIFY_REGISTRATION {
  SOCKET socket = INVALID_SOCKET;
  void* completionKey = nullptr;
  std::uint16_t eventFilter = SOCK_NOTIFY_REGISTER_EVENT_NONE;
  std::uint8_t operation = SOCK_NOTIFY_OP_NONE;
  std::uint8_t triggerFlags = 0;
  DWORD registrationResult = 0;
};

// Applies `registrations` to `port` in order, each one's outcome in its
// registrationResult: ENABLE registers the socket (or changes its filter
// and key), DISABLE stops its notifications until the next ENABLE, REMOVE
// ends the registration and queues one entry with SOCK_NOTIFY_EVENT_REMOVE
// for its key. Only persistent level-triggered registrations are carried
// (other triggers ERROR_INVALID_PARAMETER); WSAENOTSOCK for a socket that
// is not open, WSAEOPNOTSUPP for one with nothing to wait on (not
// connected, or a bound UDP socket), ERROR_NOT_FOUND to change a socket
// not registered.
//
// Then, unless `entries` is empty, waits up to `timeout_ms` (INFINITE: no
// limit; 0: at once) for entries: those posted to the port first, then
// one per registered socket that is ready as its filter asks, each time a
// wait finds it so (SocketNotificationRetrieveEvents reads which). A
// failure is reported whatever the filter, a hang-up too; a socket closed
// while registered is reported once with SOCK_NOTIFY_EVENT_REMOVE, its
// registration gone. `*received` entries were filled. Returns 0,
// WAIT_TIMEOUT when none came, ERROR_INVALID_HANDLE when `port` is not an
// open port. Waits on one port run one at a time.
DWORD ProcessSocketNotifications(HANDLE port, std::span<SOCK_NOTIFY_REGISTRATION> registrations,
                                 DWORD timeout_ms, std::span<OVERLAPPED_ENTRY> entries,
                                 UINT* received);

inline std::uint32_t SocketNotificationRetrieveEvents(const OVERLAPPED_ENTRY& entry) {
  return entry.dwNumberOfBytesTransferred;
}

// ---- Bound sockets -------------------------------------------------------

// Binds a UDP socket to an IPv4 address and port (port 0 picks a free
// one): WSAEADDRINUSE when the port is held in a way the two sockets'
// exclusivity forbids, WSAEINVAL for a second bind or a connected socket,
// WSAEADDRNOTAVAIL for an address the machine does not have or that is
// still in duplicate address detection. A bound
// socket is a row of the machine's UDP owner table until it closes or its
// process is gone.
//
// A TCP socket binds to a loopback address only (WSAEADDRNOTAVAIL for any
// other), port 0 picking a free one: WSAEADDRINUSE when another socket holds
// the port, WSAEINVAL for a second bind or a connected socket. A bound TCP
// socket is not connected afterwards (connect: WSAEINVAL).
DWORD bind(SOCKET s, const SOCKADDR_INET& name);
// A bound TCP socket listens: connections to its address reach it from
// then on (none is accepted). WSAEINVAL before bind, WSAEOPNOTSUPP for a
// UDP socket. A second call is harmless.
DWORD listen(SOCKET s, int backlog);
// The address a socket is bound to; WSAEINVAL before bind.
WinResult<SOCKADDR_INET> getsockname(SOCKET s);
// Takes a connection that reached a listening TCP socket: a new connected
// socket, and the peer's address in `*addr` unless null. Waits for one
// (a non-blocking socket: WSAEWOULDBLOCK); WSAEINVAL when the socket does
// not listen; WSAEINTR when it is closed meanwhile.
WinResult<SOCKET> accept(SOCKET s, SOCKADDR_INET* addr);

// The header of a control message and IN_PKTINFO (the IPv4 address, then
// the interface index) in the x64 layout.
inline constexpr std::size_t kWsaCmsgHeaderSize = 16;
inline constexpr std::size_t kInPktinfoSize = 8;
inline constexpr std::size_t kWsaCmsgAlign = 8;

// One message: `name` the peer (filled by a receive, read by a send),
// `buffer` the data, `control` the control data. A receive cuts `control`
// to the bytes it wrote and sets `dwFlags`.
struct WSAMSG {
  SOCKADDR_INET* name = nullptr;
  std::span<char> buffer;
  std::span<char> control;
  DWORD dwFlags = 0;
};

// Waits for one datagram on a bound UDP socket: its byte count, the source
// in `*msg->name`, its control data (IN_PKTINFO with the destination
// address and arrival interface when IP_PKTINFO is on) and flags. A
// datagram longer than the buffer fills it and fails with WSAEMSGSIZE
// (MSG_TRUNC set); control data that does not fit is cut and MSG_CTRUNC
// set. WSAETIMEDOUT once the receive time-out passes; WSAEINTR when the
// socket is closed meanwhile; WSAEINVAL before bind.
WinResult<DWORD> WSARecvMsg(SOCKET s, WSAMSG* msg);

// Sends `msg.buffer` to `*msg.name` from a bound UDP socket. IN_PKTINFO in
// the control data picks the interface (by index) and the source (0.0.0.0:
// the stack's choice); otherwise IP_UNICAST_IF, then the best route, picks
// the interface. Returns the data bytes sent. WSAEINVAL for malformed
// control data, WSAEACCES for a broadcast without SO_BROADCAST,
// WSAENETUNREACH when nothing leads to the destination.
WinResult<DWORD> WSASendMsg(SOCKET s, const WSAMSG& msg, DWORD flags);

// Ends the sending side, the receiving side, or both, of a connected socket.
DWORD shutdown(SOCKET s, int how);

// Closes the socket. A call blocked on it in another thread ends with
// WSAEINTR; WSAENOTSOCK for a socket that is not open.
DWORD closesocket(SOCKET s);

// Owns one socket; closes it on every way out.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET s) : s_(s) {}
  UniqueSocket(UniqueSocket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
  UniqueSocket& operator=(UniqueSocket&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, INVALID_SOCKET);
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { reset(); }

  SOCKET get() const noexcept { return s_; }
  bool valid() const noexcept { return s_ != INVALID_SOCKET; }
  SOCKET release() noexcept { return std::exchange(s_, INVALID_SOCKET); }
  // Closes now and reports the close's own result.
  DWORD Close() { return valid() ? closesocket(std::exchange(s_, INVALID_SOCKET)) : 0; }
  void reset() { (void)Close(); }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

// ---- Name lookups ---------------------------------------------------------

inline constexpr int AI_PASSIVE = 0x01;
inline constexpr int AI_CANONNAME = 0x02;
inline constexpr int AI_NUMERICHOST = 0x04;

// One answer of a lookup; answers are chained through ai_next.
struct ADDRINFOW {
  int ai_flags = 0;
  int ai_family = 0;
  int ai_socktype = 0;
  int ai_protocol = 0;
  const char* ai_canonname = nullptr;  // with AI_CANONNAME, on the first answer only
  SOCKADDR_INET ai_addr;               // the port in network byte order
  ADDRINFOW* ai_next = nullptr;
};

// The IPv4 addresses of `node` with the port of `service` (a decimal
// number, or empty for 0): a numeric address answers for itself,
// "localhost" (any case) with 127.0.0.1, and any other name from the
// machine's name service; WSAHOST_NOT_FOUND when it knows none (no query
// leaves the machine). `hints` may be null; its ai_family must be AF_UNSPEC
// or AF_INET (else WSAEAFNOSUPPORT). WSATYPE_NOT_FOUND for a service that is
// not a number. `*result` is set only on success; free it with
// FreeAddrInfoW.
inline constexpr DWORD WSATYPE_NOT_FOUND = 10109;
DWORD GetAddrInfoW(std::string_view node, std::string_view service, const ADDRINFOW* hints,
                   ADDRINFOW** result);
void FreeAddrInfoW(ADDRINFOW* result);

}  // namespace vx::win
