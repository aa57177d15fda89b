/*
 * Checks how libcurl result codes are sorted into the program's few HTTP error codes, with a flag
 * for a stream that ended too soon. It is a plain table and needs no network.
 */
#include "net/curl_failure.h"

#include <gtest/gtest.h>

#include "net/http_errors.h"

namespace vx::net {
namespace {

TEST(CurlFailureTest, EachResultMapsToOneCode) {
  struct Case {
    CURLcode code;
    std::string_view want;
    bool end_of_stream;
  };
  // Certificate and pinning failures are kept apart from other TLS failures. "Got nothing" and
  // "partial file" are transport errors too, but they alone set end_of_stream, since the peer
  // closed before a full answer had come; a receive error does not.
  for (const Case& c : {
           Case{CURLE_PEER_FAILED_VERIFICATION, kHttpTlsCertificate, false},
           Case{CURLE_SSL_CACERT_BADFILE, kHttpTlsCertificate, false},
           Case{CURLE_SSL_PINNEDPUBKEYNOTMATCH, kHttpTlsCertificate, false},
           Case{CURLE_SSL_CONNECT_ERROR, kHttpTls, false},
           Case{CURLE_SSL_CIPHER, kHttpTls, false},
           Case{CURLE_OPERATION_TIMEDOUT, kHttpTimeout, false},
           Case{CURLE_COULDNT_CONNECT, kHttpTransport, false},
           Case{CURLE_COULDNT_RESOLVE_HOST, kHttpTransport, false},
           Case{CURLE_RECV_ERROR, kHttpTransport, false},
           Case{CURLE_GOT_NOTHING, kHttpTransport, true},
           Case{CURLE_PARTIAL_FILE, kHttpTransport, true},
           Case{CURLE_URL_MALFORMAT, kHttpInvalidRequest, false},
       }) {
    const CurlFailureClass got = ClassifyCurlFailure(c.code);
    EXPECT_EQ(got.code, c.want) << curl_easy_strerror(c.code);
    EXPECT_EQ(got.end_of_stream, c.end_of_stream) << curl_easy_strerror(c.code);
  }
}

}  // namespace
}  // namespace vx::net
