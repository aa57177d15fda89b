#include "net/curl_handles.h"

#include "base/strcat.h"
#include "net/http_errors.h"

namespace vx::net {

const Error& CurlGlobalInit() {
  // Never destroyed: transfers may still run during static destruction.
  static const Error* const result = [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code == CURLE_OK) return new Error();
    return new Error(
        MakeError(kHttpTransport, StrCat("libcurl initialisation: ", curl_easy_strerror(code))));
  }();
  return *result;
}

}  // namespace vx::net
