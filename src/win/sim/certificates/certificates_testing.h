// Roots for tests: a certificate (PEM) the machine's ROOT store trusts
// from now on, as an administrator would install a company's CA.
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win::sim {

DWORD TrustRootCertificate(const std::string& pem);

}  // namespace vx::win::sim
