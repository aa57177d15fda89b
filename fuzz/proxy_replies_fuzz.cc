// The SOCKS5 and HTTP CONNECT client handshakes against whatever a server
// answers, cut into reads of any size. A handshake that succeeds must have
// read the reply a server of the protocol sends and not one byte more: the
// tunnel's first bytes are still there to read, whole. The first input
// byte picks the handshake.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"
#include "fuzz_check.h"
#include "proxyengine/http_outbound.h"
#include "proxyengine/socks_outbound.h"
#include "replay_stream.h"

namespace vx::proxyengine {
namespace {

using fuzz::ReplayStream;

// What is left once the handshake is over reads out whole.
void CheckTunnel(ReplayStream& s, std::string_view reply, std::size_t used) {
  FUZZ_CHECK(s.taken() == used);
  std::string rest;
  char buf[4096];
  for (;;) {
    auto n = s.Read(buf);
    if (!n || *n == 0) break;
    rest.append(buf, *n);
  }
  FUZZ_CHECK(rest == reply.substr(used));
}

// Where a SOCKS5 server's reply ends (0 when it is refused or short):
// the method, the authentication's status, the reply and its address.
std::size_t SocksReplyLength(std::string_view r) {
  if (r.size() < 2 || r[0] != 5) return 0;
  std::size_t at = 2;
  if (r[1] == 2) {
    if (r.size() < at + 2 || r[at + 1] != 0) return 0;
    at += 2;
  } else if (r[1] != 0) {
    return 0;
  }
  if (r.size() < at + 4 || r[at + 1] != 0) return 0;
  const char type = r[at + 3];
  at += 4;
  if (type == 1) return r.size() < at + 6 ? 0 : at + 6;
  if (type == 4) return r.size() < at + 18 ? 0 : at + 18;
  if (type != 3 || r.size() < at + 1) return 0;
  at += 1 + static_cast<unsigned char>(r[at]) + 2;
  return r.size() < at ? 0 : at;
}

void Socks(ReplayStream& s, std::string_view reply, char command, const std::string& user,
           const std::string& pass) {
  const Destination to{IpAddress::V4(203, 0, 113, 7), 8443};
  auto bound = SocksHandshake(Context::Background(), s, user, pass, command, to);
  const std::size_t used = SocksReplyLength(reply);
  if (!bound) return;
  FUZZ_CHECK(used > 0);
  const unsigned char hi = static_cast<unsigned char>(reply[used - 2]);
  const unsigned char lo = static_cast<unsigned char>(reply[used - 1]);
  FUZZ_CHECK(bound->port == (hi << 8 | lo));
  std::string sent =
      user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  if (reply[1] == 2) {
    sent += '\x01';
    sent += static_cast<char>(user.size());
    sent += user;
    sent += static_cast<char>(pass.size());
    sent += pass;
  }
  sent += std::string{'\x05', command, '\0', '\x01', '\xcb', '\0', '\x71', '\x07', '\x20', '\xfb'};
  FUZZ_CHECK(s.written == sent);
  CheckTunnel(s, reply, used);
}

void Http(ReplayStream& s, std::string_view reply, const std::string& user,
          const std::string& pass) {
  const Destination to{IpAddress::V4(203, 0, 113, 7), 8443};
  Error err = HttpConnectHandshake(Context::Background(), s, to, user, pass);
  if (err) return;
  const std::size_t end = reply.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string_view::npos && end + 4 <= 16 * 1024);
  const std::string_view line = reply.substr(0, reply.find("\r\n"));
  const std::size_t space = line.find(' ');
  FUZZ_CHECK(line.starts_with("HTTP/1.") && space != std::string_view::npos &&
             line.substr(space + 1).starts_with("200"));
  std::string sent =
      "CONNECT 203.0.113.7:8443 HTTP/1.1\r\nHost: 203.0.113.7:8443\r\nUser-Agent: vx\r\n";
  if (!user.empty())
    sent += "Proxy-Authorization: Basic " + Base64Encode(user + ":" + pass) + "\r\n";
  sent += "\r\n";
  FUZZ_CHECK(s.written == sent);
  CheckTunnel(s, reply, end + 4);
}

}  // namespace
}  // namespace vx::proxyengine

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::proxyengine;
  if (size == 0) return 0;
  const int which = data[0] % 3;  // SOCKS CONNECT, UDP ASSOCIATE, HTTP
  FuzzedDataProvider in(data + 1, size - 1);
  const bool with_password = in.ConsumeBool();
  const bool fail_at_end = in.ConsumeBool();
  std::vector<std::size_t> sizes(in.ConsumeIntegralInRange(0, 16));
  for (std::size_t& n : sizes) n = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::string user = with_password ? "user" : "";
  const std::string pass = with_password ? "secret" : "";
  const std::string reply = in.ConsumeRemainingBytesAsString();
  ReplayStream s(reply, std::move(sizes), fail_at_end);
  if (which == 2) {
    Http(s, reply, user, pass);
  } else {
    Socks(s, reply, which == 0 ? '\x01' : '\x03', user, pass);
  }
  return 0;
}
