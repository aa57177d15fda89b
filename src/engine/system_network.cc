/*
 * Resolves host names, tests whether a local TCP port answers and finds a free one, all through
 * the Windows layer's sockets. The resolver and the port probe share LookUp, which collects the
 * addresses of one host without duplicates. Those calls block and cannot be interrupted, so the
 * resolver checks its context before and after, while the probe moves the work to a thread and
 * waits only for a limit. The two classes keep no state between calls.
 */
#include "engine/system_network.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mailbox.h"
#include "base/strcat.h"
#include "engine/prepare/clash_placement.h"
#include "win/winsock.h"

namespace vx::engine {
namespace {

// Frees the whole chain from its first entry, so nothing may point into the answers once their
// AddrInfoList is gone.
struct FreeAddrInfo {
  void operator()(win::ADDRINFOW* answers) const { win::FreeAddrInfoW(answers); }
};
using AddrInfoList = std::unique_ptr<win::ADDRINFOW, FreeAddrInfo>;

// A family other than IPv4 or IPv6 gives a default IpAddress. A scope id of 12 becomes the zone
// "12", while 0 means no zone and gives an empty string.
IpAddress AddressOf(const win::SOCKADDR_INET& a) {
  if (a.si_family == win::AF_INET) return IpAddress::V4(a.sin_addr);
  if (a.si_family == win::AF_INET6) {
    return IpAddress::V6(a.sin6_addr,
                         a.sin6_scope_id != 0 ? std::to_string(a.sin6_scope_id) : std::string());
  }
  return {};
}

// The addresses the layer's GetAddrInfoW gives `host`, each once, or its
// error number. On this machine the simulated one answers from its outside
// table, so no query leaves loopback.
win::DWORD LookUp(std::string_view host, win::ADDRESS_FAMILY family, std::vector<IpAddress>* out) {
  win::ADDRINFOW hints;
  hints.ai_family = family;
  hints.ai_socktype = win::SOCK_STREAM;  // one answer per address
  win::ADDRINFOW* first = nullptr;
  // On failure there is no list to own, so the code is returned before AddrInfoList takes the
  // pointer.
  if (win::DWORD code = win::GetAddrInfoW(host, "", &hints, &first)) return code;
  AddrInfoList answers(first);
  for (const win::ADDRINFOW* a = answers.get(); a != nullptr; a = a->ai_next) {
    IpAddress ip = AddressOf(a->ai_addr);
    // The first appearance keeps its place, so the order of the system's answers is preserved.
    if (std::find(out->begin(), out->end(), ip) == out->end()) out->push_back(std::move(ip));
  }
  return 0;
}

class LayerResolver final : public ProxyEndpointResolver {
 public:
  LookupResult LookupNetIP(const Context& ctx, std::string_view network,
                           std::string_view host) override {
    const std::string what = StrCat("lookup ", host);
    // Checked first so that a context that has already ended does not start a query that would
    // block.
    if (Error err = ctx.Err()) return {.error = Wrap(err, what)};
    win::ADDRESS_FAMILY family = win::AF_UNSPEC;
    if (network == "ip4") {
      family = win::AF_INET;
    } else if (network == "ip6") {
      family = win::AF_INET6;
    } else if (network != "ip") {
      return {.error =
                  MakeError("lookup_network_unknown", StrCat(what, ": unknown network ", network))};
    }
    LookupResult out;
    const win::DWORD code = LookUp(host, family, &out.addresses);
    // The call itself cannot be cancelled: an end meanwhile still counts.
    if (Error err = ctx.Err()) return {.error = Wrap(err, what)};
    // Read only after the context, so a look-up that failed while its context ended reports the
    // context's error and not the Windows one.
    if (code != 0) out.error = Wrap(Win32Error(code), what);
    return out;
  }
};

// Whether a TCP connection to `ip`:`port` is accepted.
bool Accepts(const IpAddress& ip, uint16_t port) {
  if (!ip.Is4()) return false;  // the layer's sockets are IPv4
  win::WinResult<win::SOCKET> made =
      win::WSASocketW(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP, nullptr, 0, 0);
  if (!made.ok()) return false;
  // The outcome is kept in a variable so that the socket is closed whether or not the connection
  // was made.
  const bool connected = win::connect(made.value, win::Ipv4SocketAddress(ip.As4(), port)) == 0;
  (void)win::closesocket(made.value);
  return connected;
}

class LayerPorts final : public LoopbackPorts {
 public:
  // True only when something accepted a connection within the limit. An address that does not
  // parse, a name that does not resolve and a refused connection all read as free.
  bool PortInUse(std::string_view address, SteadyDuration limit) override {
    std::string host;
    std::string port_text;
    if (!SplitHostPort(address, &host, &port_text)) return false;
    uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text must be a number from 1 to 65535: "80x" stops before its end, "70000" does
    // not fit uint16_t, and 0 is refused separately.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
      return false;
    }
    // Neither the look-up nor the connect can be cancelled: the probe runs
    // on a task of its own, which is left to finish alone when the limit
    // passes first (a port that does not answer in time reads as free).
    auto answer = std::make_shared<Mailbox<bool>>();
    // The thread may outlive this call, so it owns its copies of the host and port and shares the
    // mailbox; a capture by reference could dangle.
    std::thread probe([answer, host = std::move(host), port] {
      std::vector<IpAddress> addresses;
      if (std::optional<IpAddress> literal = IpAddress::Parse(host)) {
        addresses.push_back(literal->Unmap());
      } else if (LookUp(host, win::AF_UNSPEC, &addresses) != 0) {
        addresses.clear();
      }
      bool busy = false;
      for (const IpAddress& ip : addresses) {
        if ((busy = Accepts(ip, port))) break;
      }
      answer->Put(busy);
    });
    Result<bool> busy = answer->Receive(Context(), limit);
    if (busy.ok()) {
      // The answer is already in, so the join waits only for the thread to end.
      probe.join();
      return *busy;
    }
    // A std::thread destroyed while still joinable ends the program, so it has to be detached
    // before returning.
    probe.detach();
    return false;
  }

  // Binds to port 0 so that the system picks a free port, reads the number back, then closes the
  // socket so that the caller can bind the port itself. Nothing holds the port after the return.
  ReservedPort ReserveFreePort(const IpAddress& host) override {
    if (!host.Is4()) {
      return {.listen_error = MakeError(
                  "ports_unavailable",
                  StrCat("listen tcp [", host.ToString(), "]:0: the layer's sockets are IPv4"))};
    }
    const std::string what = StrCat("listen tcp ", host.ToString(), ":0");
    win::WinResult<win::SOCKET> made =
        win::WSASocketW(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP, nullptr, 0, 0);
    if (!made.ok()) return {.listen_error = Wrap(Win32Error(made.error), what)};
    win::UniqueSocket listener(made.value);
    ReservedPort out;
    // The first step that fails skips the rest, but every branch still reaches the close below.
    if (win::DWORD err = win::bind(listener.get(), win::Ipv4SocketAddress(host.As4(), 0))) {
      out.listen_error = Wrap(Win32Error(err), what);
    } else if (win::DWORD listen_err = win::listen(listener.get(), 1)) {
      out.listen_error = Wrap(Win32Error(listen_err), what);
    } else if (win::WinResult<win::SOCKADDR_INET> name = win::getsockname(listener.get());
               !name.ok()) {
      out.listen_error = Wrap(Win32Error(name.error), what);
    } else {
      out.port = win::PortFromNetwork(name.value.sin_port);
    }
    // Closed by hand rather than by the destructor so that a failure can be reported. It has a
    // field of its own, since the port may have been found, or listen_error set, before the close
    // failed.
    if (win::DWORD closed = listener.Close()) {
      out.release_error = Wrap(Win32Error(closed), StrCat("close ", what));
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<ProxyEndpointResolver> SystemEndpointResolver() {
  return std::make_shared<LayerResolver>();
}

std::shared_ptr<LoopbackPorts> SystemLoopbackPorts() { return std::make_shared<LayerPorts>(); }

}  // namespace vx::engine
