/*
 * Turns a host into one IPv4 address, asking the system resolver only when the text is not already
 * an IPv4 literal.
 */
#include "proxyengine/name_lookup.h"

#include "base/strcat.h"
#include "proxyengine/sockaddr.h"
#include "win/errors.h"
#include "win/winsock.h"

namespace vx::proxyengine {

Result<IpAddress> LookupIpv4(const std::string& host) {
  if (auto literal = IpAddress::Parse(host); literal && literal->Unmap().Is4()) {
    return literal->Unmap();
  }
  win::ADDRINFOW hints;
  hints.ai_family = win::AF_INET;
  hints.ai_socktype = win::SOCK_STREAM;
  win::ADDRINFOW* info = nullptr;
  win::DWORD err = win::GetAddrInfoW(host, "", &hints, &info);
  if (err == win::WSAHOST_NOT_FOUND || err == win::WSANO_DATA) {
    return MakeError(StrCat("dns lookup ", host, ": no such host"));
  }
  if (err != 0) {
    return WrapText(Win32Error(err), StrCat("dns lookup ", host, ": ", Win32Error(err).text()));
  }
  // ai_addr points into the list, so it is read before the list is freed.
  IpAddress a = FromSockaddr(info->ai_addr);
  win::FreeAddrInfoW(info);
  return a;
}

}  // namespace vx::proxyengine
