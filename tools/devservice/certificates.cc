/*
 * Makes a certificate authority and server certificates in memory with OpenSSL and loads them into
 * TLS contexts. An authority is kept as PEM text, not as OpenSSL objects: Make generates and
 * self-signs it, and IssueServer parses that text again to sign a certificate for a newly
 * generated key. Both go through MakeCertificate, which fills in the fields, adds the extensions
 * and signs last. UseIdentity takes the resulting PEM pair back into OpenSSL objects for a server.
 */
#include "devservice/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>

#include "base/strcat.h"

namespace vx::devservice {
namespace {

// One deleter for all the OpenSSL types used here; the overload is chosen by the pointer type, so
// each unique_ptr calls the matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;
using Bignum = std::unique_ptr<BIGNUM, Free>;
using Extension = std::unique_ptr<X509_EXTENSION, Free>;

// Takes the oldest entry of this thread's OpenSSL error queue and clears the rest, so that a later
// failure does not report a stale cause. With an empty queue the text stays "unknown error".
Error OpensslError(const char* what) {
  char buf[256] = "unknown error";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return MakeError(StrCat(what, ": ", buf));
}

Result<std::string> ToPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return OpensslError("PEM_write_bio_X509");
  char* data = nullptr;
  // `data` points into the BIO's own buffer and has no terminating NUL; the string copies `len`
  // bytes before `bio` is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> ToPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted and KeyFromPem can
  // read it without a prompt.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpensslError("PEM_write_bio_PrivateKey");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<Cert> CertFromPem(const std::string& pem) {
  // The BIO reads `pem` in place without copying it, which is fine because it does not outlive
  // this call.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return OpensslError("PEM_read_bio_X509");
  return cert;
}

Result<Key> KeyFromPem(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return OpensslError("PEM_read_bio_PrivateKey");
  return key;
}

// Builds the extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". The
// context names issuer and subject because the key identifier extensions are worked out from their
// keys, so `cert` must have its public key by now.
Error AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // The certificate takes a copy, so `ext` still frees its own object; -1 appends at the end.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return OpensslError("X509_add_ext");
  return {};
}

// A certificate for `key`, named `common_name`, signed by `issuer_key`
// (the issuer's certificate, or none for a self-signed one).
Result<Cert> MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                             EVP_PKEY* issuer_key,
                             const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new());
  if (!cert) return OpensslError("X509_new");
  Bignum serial(BN_new());
  // 63 random bits keep the serial non-negative and within 8 bytes, well below the 20 that X.509
  // allows.
  if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return OpensslError("serial number");
  }
  // Versions count from zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert.get(), 2);
  // Starting an hour in the past tolerates a peer whose clock is somewhat behind. The end is 24
  // hours from now, so the whole span is 25 hours.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  // This is the certificate's own name object, not a copy: adding an entry changes the
  // certificate, and it must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Copies the name, so the common name has to be in place first; a self-signed certificate gets
  // its own subject as issuer.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), key) != 1) return OpensslError("X509_set_pubkey");
  for (const auto& [nid, value] : extensions) {
    // Comes after the public key is set, since the "hash" key identifier is computed from it.
    if (Error err = AddExtension(cert.get(), issuer ? issuer : cert.get(), nid, value)) return err;
  }
  // The signature covers all the fields above, so nothing may change after it. The call returns
  // the signature's size, and 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return OpensslError("X509_sign");
  return cert;
}

}  // namespace

Result<TestCertificateAuthority> TestCertificateAuthority::Make(const std::string& common_name) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return OpensslError("EVP_EC_gen");
  // No issuer and the same key twice: the certificate is signed with its own key.
  Result<Cert> cert = MakeCertificate(key.get(), common_name, nullptr, key.get(),
                                      {{NID_basic_constraints, "critical,CA:TRUE"},
                                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                       {NID_subject_key_identifier, "hash"}});
  if (!cert) return cert.error();
  Result<std::string> cert_pem = ToPem(cert->get());
  if (!cert_pem) return cert_pem.error();
  Result<std::string> key_pem = ToPem(key.get());
  if (!key_pem) return key_pem.error();
  return TestCertificateAuthority(PemIdentity{std::move(*cert_pem), std::move(*key_pem)});
}

Result<PemIdentity> TestCertificateAuthority::IssueServer(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const {
  // Also guards the front() call below, which needs at least one of the lists to have an entry.
  if (dns_names.empty() && ip_addresses.empty()) return MakeError("a certificate needs a name");
  Result<Cert> ca_cert = CertFromPem(self_.certificate_pem);
  if (!ca_cert) return ca_cert.error();
  Result<Key> ca_key = KeyFromPem(self_.private_key_pem);
  if (!ca_key) return ca_key.error();
  Key key(EVP_EC_gen("P-256"));
  if (!key) return OpensslError("EVP_EC_gen");

  std::string names;
  for (const std::string& d : dns_names) names += StrCat(names.empty() ? "" : ",", "DNS:", d);
  for (const std::string& ip : ip_addresses) names += StrCat(names.empty() ? "" : ",", "IP:", ip);
  const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  // "keyid:always" copies the authority's subject key identifier and fails without one, which is
  // why Make adds that extension to its own certificate.
  Result<Cert> cert = MakeCertificate(key.get(), common_name, ca_cert->get(), ca_key->get(),
                                      {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_subject_alt_name, names},
                                       {NID_authority_key_identifier, "keyid:always"}});
  if (!cert) return cert.error();
  Result<std::string> cert_pem = ToPem(cert->get());
  if (!cert_pem) return cert_pem.error();
  Result<std::string> key_pem = ToPem(key.get());
  if (!key_pem) return key_pem.error();
  return PemIdentity{std::move(*cert_pem), std::move(*key_pem)};
}

// Works with raw pointers and has no early return: the OpenSSL free functions accept null, so the
// same calls clean up after success and after failure at any step.
bool UseIdentity(SSL_CTX& ctx, const PemIdentity& identity) {
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(),
                                  static_cast<int>(identity.certificate_pem.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.private_key_pem.data(),
                                 static_cast<int>(identity.private_key_pem.size()));
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(key_bio);
  // The order matters: SSL_CTX_check_private_key compares the certificate and key already loaded
  // into the context.
  const bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1 &&
                  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
  X509_free(cert);  // the context holds its own references
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace vx::devservice
