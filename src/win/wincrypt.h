// Certificate stores: the machine's trusted roots, as a TLS client that
// verifies servers reads them. Result shape: a value with the Windows
// error number (WinResult).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace vx::win {

using HCERTSTORE = HANDLE;

// One certificate of a store, DER-encoded as CERT_CONTEXT's
// pbCertEncoded holds it.
struct CERT_CONTEXT {
  std::vector<std::uint8_t> encoded;
};

// The system store `name` ("ROOT"); ERROR_FILE_NOT_FOUND for another name.
// Close it with CertCloseStore.
WinResult<HCERTSTORE> CertOpenSystemStoreW(std::string_view name);
// Every certificate of the store, in the order they were added.
WinResult<std::vector<CERT_CONTEXT>> CertEnumCertificatesInStore(HCERTSTORE store);
DWORD CertCloseStore(HCERTSTORE store);

}  // namespace vx::win
