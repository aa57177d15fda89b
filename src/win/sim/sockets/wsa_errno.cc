/*
 * Turns a host errno into a Winsock error code through a single switch and keeps no state; 0 stays
 * 0, so a caller can test the result as success or failure.
 */
#include "win/sim/sockets/wsa_errno.h"

#include <cerrno>

#include "win/winsock.h"

namespace vx::win::sim {

DWORD WsaFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    // A would-block and a timeout come out as the same code, so a caller that must tell them apart
    // has to look at the errno before converting it.
    case EAGAIN:
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case ENETDOWN:
    case ENOENT:  // no such namespace
      return WSAENETDOWN;
    case ENETRESET:
      return WSAENETRESET;
    case ENOTCONN:
      return WSAENOTCONN;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EBADF:
    case ENOTSOCK:
      return WSAENOTSOCK;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EINTR:
    case ECANCELED:
      return WSAEINTR;
    // An errno without a case of its own still gives a nonzero code, so a failure cannot turn into
    // success here.
    default:
      return WSAEINVAL;
  }
}

}  // namespace vx::win::sim
