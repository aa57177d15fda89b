// A plain HTTP/1.1 exchange over one TCP connection, byte for byte: the
// tests choose every header (or leave Host out), the peer address the
// server sees, and read the whole answer back.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::api::testing {

struct RawRequest {
  std::string method = "GET";
  std::string target = "/";
  // In order; "Connection: close" is added unless a Connection is given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent as it is, after the headers
};

struct RawAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& lower_name) const;
};

// The request's bytes.
std::string Serialize(const RawRequest& request);

// Connects from `source` (an address of this host, "" for any) to
// `address`:`port`, sends `bytes` and reads until the server closes;
// nothing when that failed or took longer than `limit`.
std::optional<std::string> Exchange(const std::string& source, const std::string& address, int port,
                                    const std::string& bytes,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

// Every answer in `bytes`, in order (several for a pipelined exchange).
std::vector<RawAnswer> ParseAnswers(const std::string& bytes);

// One request, one answer; nothing on failure.
std::optional<RawAnswer> Fetch(const std::string& source, const std::string& address, int port,
                               const RawRequest& request);

// A connection to 127.0.0.1 of its own, written and read as the test
// wants it.
class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes);
  // What arrives within `limit`, up to the first pause after something came.
  std::string Receive(std::chrono::milliseconds limit);
  // Everything until the server closes, or `limit` passed.
  std::string ReceiveUntilClosed(std::chrono::milliseconds limit);
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// A loopback port that nothing listens on right now.
int UnusedLoopbackPort();

}  // namespace vx::api::testing
