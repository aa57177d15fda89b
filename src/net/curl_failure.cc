/*
 * Sorts libcurl result codes into the client's error codes with a single switch that looks at
 * nothing but the code.
 */
#include "net/curl_failure.h"

#include "net/http_errors.h"

namespace vx::net {

CurlFailureClass ClassifyCurlFailure(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {kHttpTimeout};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:  // no trust store to verify against
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {kHttpTlsCertificate};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return {kHttpTls};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {kHttpInvalidRequest};
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      // RunCurlTransfer also yields CURLE_GOT_NOTHING when a finished transfer left no result
      // message, so that case counts as end_of_stream too.
      return {kHttpTransport, /*end_of_stream=*/true};
    // Codes not listed, such as CURLE_COULDNT_CONNECT or CURLE_RECV_ERROR, land here with
    // end_of_stream false.
    default:
      return {kHttpTransport};
  }
}

}  // namespace vx::net
