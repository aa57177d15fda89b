// Byte streams and datagram links the engine relays: sockets of the
// Windows layer, and the layers proxies put on them. Abort may be called
// from any thread and ends every call blocked on the stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace vx::proxyengine {

class Stream {
 public:
  virtual ~Stream() = default;
  // Some bytes (0 at the end of the stream).
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
  // All of `data`.
  virtual Error Write(std::span<const char> data) = 0;
  // Ends the sending side; reads go on.
  virtual void CloseWrite() = 0;
  virtual void Abort() = 0;
  // Writes of a multiple of this many bytes leave whole: a stream that
  // frames what it is given seals each unit into a frame of its own, and a
  // short frame costs the peer that opens it as much as a full one.
  virtual std::size_t WriteUnit() const { return 1; }

  // ---- Driven without waiting, by a relay that waits on many sockets ----
  // The socket to wait on (~0 when there is none: a stream that only
  // reads and writes waiting).
  virtual std::uintptr_t WaitSocket() const { return ~std::uintptr_t{0}; }
  // From now on nothing waits: Read fails with an error IsWouldBlock
  // knows until the socket is readable, and bytes go out by WriteSome.
  virtual Error SetNonBlocking();
  // How much of `data` the stream took (0: none now; wait until the socket
  // is writable). What it took is its own to send: Flush sends what of it
  // is still waiting, true while some is.
  virtual Result<std::size_t> WriteSome(std::span<const char> data);
  virtual Result<bool> Flush() { return false; }
  // After a read that returned bytes: true when the stream holds nothing
  // more to hand out and its socket had no more at that moment, so the
  // next read would only fail for want of bytes; a relay waits for the
  // socket instead. False when it cannot tell.
  virtual bool Drained() const { return false; }
};

// The error of a call that would have had to wait.
bool IsWouldBlock(const Error& err);

// The most of a buffer of `size` bytes that is whole write units; all of
// it when not one unit fits, so that a read never asks for nothing.
std::size_t WholeUnits(std::size_t size, std::size_t unit);

class PacketLink {
 public:
  virtual ~PacketLink() = default;
  // One datagram.
  virtual Result<std::string> Receive() = 0;
  virtual Error Send(std::string_view datagram) = 0;
  virtual void Abort() = 0;
};

// A connected socket of the Windows layer (a SOCKET); closed with the
// object. (The socket's type stays out of this header, which files that
// include the host's socket headers also see.)
class SocketStream final : public Stream, public PacketLink {
 public:
  explicit SocketStream(std::uintptr_t s) : s_(s) {}
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  Result<std::size_t> Read(std::span<char> buf) override;
  Error Write(std::span<const char> data) override;
  void CloseWrite() override;
  void Abort() override;
  Result<std::string> Receive() override;
  Error Send(std::string_view datagram) override;

  std::uintptr_t WaitSocket() const override { return get(); }
  Error SetNonBlocking() override;
  Result<std::size_t> WriteSome(std::span<const char> data) override;
  bool Drained() const override { return drained_; }

  // Both socket time-outs (0: none).
  void SetTimeouts(std::uint32_t ms);
  // How much of what is written the system holds before a write waits. A
  // refusal keeps the system's own size: slower, never wrong.
  void SetSendBuffer(int bytes);

 private:
  std::uintptr_t get() const { return s_.load(); }
  std::atomic<std::uintptr_t> s_;
  bool drained_ = false;  // the last read took less than it asked for
};

// An error of a socket call: "<what>: <the system's text>", the number kept.
Error SocketError(std::string_view what, std::uint32_t wsa);
bool IsTimeout(const Error& err);

// Connects a new socket to where the machine's outside world answers
// `destination` (IPv4) for `protocol`; the dial gives up with the
// context. The error reads "dial tcp 1.2.3.4:80: <cause>".
Result<std::unique_ptr<SocketStream>> Dial(const Context& ctx, int protocol,
                                           const IpAddress& address, std::uint16_t port);

}  // namespace vx::proxyengine
