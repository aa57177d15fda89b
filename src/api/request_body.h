// A request's body as the handlers read it: at most once, through a limit,
// and never past the request's own end. What a handler leaves unread is
// dropped before the next request of the connection is parsed.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::api {

// A body larger than this is not dropped but left to break the connection:
// no caller of ours sends one.
inline constexpr size_t kMaxDrainedBody = 64 * 1024;

// Whether the request carries a body: a declared length above 0, or chunks.
bool CarriesBody(const httplib::Request& req);

// The declared length; none without a header (or one that is no number).
std::optional<std::uint64_t> DeclaredLength(const httplib::Request& req);

// The media type of Content-Type, lower-cased, without parameters.
std::string MediaType(const httplib::Request& req);

class RequestBody {
 public:
  // `reader` is null where the library gives none (the body then stays
  // unread).
  RequestBody(const httplib::Request& req, const httplib::ContentReader* reader)
      : req_(req), reader_(reader) {}
  ~RequestBody() { Drain(); }
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  bool present() const { return CarriesBody(req_); }

  struct Read {
    std::string bytes;        // at most `limit` of them
    bool over_limit = false;  // the body held more
    bool failed = false;      // the connection failed first, or was cut
  };
  // The body, read once; a second call reads nothing.
  Read ReadLimited(size_t limit);

  // Reads and drops what is left. A read that fails sets the response's
  // status: see Router::Dispatch.
  void Drain();

 private:
  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  bool read_ = false;
};

}  // namespace vx::api
