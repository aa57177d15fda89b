// Throw-away certificates made in memory when a service starts (P-256
// keys, one day of validity), so that no key or certificate is ever committed.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

using SSL_CTX = struct ssl_ctx_st;

namespace vx::devservice {

struct PemIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCertificateAuthority {
 public:
  static Result<TestCertificateAuthority> Make(const std::string& common_name);

  const std::string& certificate_pem() const { return self_.certificate_pem; }

  // A TLS server certificate signed by this authority, valid for the given
  // DNS names and IP addresses (its subject alternative names).
  Result<PemIdentity> IssueServer(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) const;

 private:
  explicit TestCertificateAuthority(PemIdentity self) : self_(std::move(self)) {}
  PemIdentity self_;
};

// Loads a certificate and key given as PEM into a server context (TLS 1.2
// at least); false when either does not load or they do not match.
bool UseIdentity(SSL_CTX& ctx, const PemIdentity& identity);

}  // namespace vx::devservice
