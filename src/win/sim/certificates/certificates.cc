// The machine's ROOT store: the roots a test declared, kept as PEM files
// in <machine>/roots/ (the host's own trusted roots stand for the ones
// Windows ships, and are not listed).
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "win/errors.h"
#include "win/sim/certificates/certificates_testing.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/wincrypt.h"

namespace vx::win {
namespace {

// Carries no data: its type alone lets FindHandleAs tell a store handle from other handles. The
// folder is read at each enumeration, so roots added after the open are listed too.
class RootStore : public sim::KernelObject {};

std::string RootsFolder(const sim::Machine& m) { return m.dir + "/roots"; }

// The DER form of every certificate of one PEM text.
std::vector<CERT_CONTEXT> Decode(const std::string& pem) {
  std::vector<CERT_CONTEXT> out;
  // The BIO reads the bytes of `pem` in place without copying them, so the string must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // A null ends the loop, at the end of the text or at a block that does not parse; certificates
  // decoded before it are kept.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    // With `der` null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below, which
    // accepts null when encoding failed.
    int n = i2d_X509(cert, &der);
    if (n > 0) out.push_back({std::vector<std::uint8_t>(der, der + n)});
    OPENSSL_free(der);
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

}  // namespace

WinResult<HCERTSTORE> CertOpenSystemStoreW(std::string_view name) {
  sim::Session call = sim::BeginCall("CertOpenSystemStoreW", name);
  if (call.error()) return {nullptr, call.error()};
  if (!sim::EqualsIgnoreCase(name, "ROOT")) return {nullptr, ERROR_FILE_NOT_FOUND};
  return {sim::AddHandle(std::make_shared<RootStore>()), 0};
}

WinResult<std::vector<CERT_CONTEXT>> CertEnumCertificatesInStore(HCERTSTORE store) {
  if (!sim::FindHandleAs<RootStore>(store)) return {{}, ERROR_INVALID_HANDLE};
  sim::Session call = sim::BeginCall("CertEnumCertificatesInStore", "ROOT");
  if (call.error()) return {{}, call.error()};
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code overload a missing folder yields no entries instead of throwing, so a
  // machine without declared roots gives an empty list and 0.
  for (const auto& e : std::filesystem::directory_iterator(RootsFolder(call.machine()), ec)) {
    files.push_back(e.path().string());
  }
  // Directory order is unspecified; sorting by path keeps the listing repeatable, with 0000.pem
  // before 0001.pem.
  std::sort(files.begin(), files.end());
  std::vector<CERT_CONTEXT> out;
  for (const std::string& f : files) {
    std::string pem;
    if (!sim::ReadTextFile(f, &pem)) continue;
    for (CERT_CONTEXT& c : Decode(pem)) out.push_back(std::move(c));
  }
  return {std::move(out), 0};
}

DWORD CertCloseStore(HCERTSTORE store) {
  return sim::RemoveHandle(store) ? 0 : ERROR_INVALID_HANDLE;
}

namespace sim {

DWORD TrustRootCertificate(const std::string& pem) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  const std::string folder = RootsFolder(s.machine());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The number of entries becomes the next file name, and labelled files count too: with 0000.pem
  // and corp.pem present, n is 2 and the new file is 0002.pem.
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    (void)e;
    ++n;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/%04zu.pem", n);
  return StateFileStatus(WriteTextFile(folder + name, pem));
}

DWORD TrustRootCertificate(const std::string& pem, const std::string& label) {
  // The label becomes a file name, so separators and dots are refused. The cast keeps isalnum
  // defined for bytes above 127.
  const bool plain = !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
  if (!plain) return ERROR_INVALID_PARAMETER;
  Session s = OpenSession();
  if (s.error()) return s.error();
  const std::string folder = RootsFolder(s.machine());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return StateFileStatus(WriteTextFile(folder + "/" + label + ".pem", pem));
}

}  // namespace sim
}  // namespace vx::win
