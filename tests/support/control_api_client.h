// The engine program's control API called as its page calls it: the
// token from the data folder's file, the API's own address as Origin.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vx::testing {

// The token the running engine saved ("" when there is none).
std::string SavedControlToken();

struct ControlApiAnswer {
  int status = 0;  // 0: no answer, `error` says why
  std::string body;
  std::string error;
};

// `method` `path` at http://`addr` with the saved token, and a JSON body
// when one is given.
ControlApiAnswer CallControlApi(std::string_view addr, std::string_view method,
                                std::string_view path, std::string_view json_body = "",
                                std::chrono::milliseconds timeout = std::chrono::minutes(3));

}  // namespace vx::testing
