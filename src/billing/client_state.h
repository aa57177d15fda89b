// What a Client shares between its copies. Private to src/billing.
#pragma once

#include <shared_mutex>
#include <string>

#include "billing/client.h"
#include "net/http_client.h"

namespace vx::billing {

struct ClientState {
  std::string base_url;
  std::string version;
  ClientOptions options;  // its timing functions filled in
  net::HttpClient http;
  Error base_err;

  mutable std::shared_mutex token_mu;
  std::string token;  // guarded by token_mu
};

// At most 200 bytes of an error body, with "..." when there was more.
std::string ShortBody(std::string_view body);

}  // namespace vx::billing
