// A time server on loopback UDP (127.0.0.1, a port of its own) whose
// answers a test scripts: a valid server reply, or one malformed in a
// chosen way, or silence. Reached from the simulated machine through its
// outside table (216.239.35.0:123 answered by this port).
//
//   auto time = devservice::TimeServer::Start();
//   (*time)->Enqueue(devservice::TimeAnswer::kStratumZero);  // the next request
//   (*time)->SetDefault(devservice::TimeAnswer::kSilence);   // every one after
//
// Threads: every member may be called from any thread; the destructor stops
// the server and joins its thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace vx::devservice {

enum class TimeAnswer {
  kValid,            // mode 4, stratum 1, the request's transmit time echoed, times set
  kWrongMode,        // mode 3 instead of 4
  kStratumZero,      // a "kiss" stratum
  kNoOriginateEcho,  // the originate time is not the request's
  kZeroTransmit,     // the transmit time is all zero
  kShort,            // 47 bytes
  kSilence,          // no answer at all
};

// The names of the configuration file ("valid", "wrong_mode", ...).
std::optional<TimeAnswer> TimeAnswerNamed(std::string_view name);

// The reply to `request` shaped by `answer` at `now`; nullopt for silence.
std::optional<std::string> TimeReply(std::string_view request, TimeAnswer answer,
                                     std::chrono::system_clock::time_point now);

class TimeServer {
 public:
  // `port` 0: any free one.
  static Result<std::unique_ptr<TimeServer>> Start(std::uint16_t port = 0);
  ~TimeServer();
  TimeServer(const TimeServer&) = delete;
  TimeServer& operator=(const TimeServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The answer to the next request not yet scripted.
  void Enqueue(TimeAnswer answer);
  // The answer once the queue is empty (kValid at first).
  void SetDefault(TimeAnswer answer);
  // Requests received so far.
  int received() const { return received_.load(); }

 private:
  TimeServer() = default;
  void Serve();
  TimeAnswer Next();

  int fd_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::deque<TimeAnswer> queue_;
  TimeAnswer default_ = TimeAnswer::kValid;
  std::atomic<int> received_{0};
  std::jthread thread_;
};

}  // namespace vx::devservice
