// How a failed libcurl transfer maps onto the client's error codes. Private
// to src/net: it names libcurl's result codes.
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace vx::net {

struct CurlFailureClass {
  std::string_view code;  // one of the codes of http_errors.h
  bool end_of_stream = false;
};

// libcurl reports every failed certificate check, a host name mismatch
// included, as CURLE_PEER_FAILED_VERIFICATION (the reason is in its
// message). CURLE_OPERATION_TIMEDOUT is the caller's to judge (its own
// limit or the context's deadline) and maps to kHttpTimeout here.
CurlFailureClass ClassifyCurlFailure(CURLcode code);

}  // namespace vx::net
