// Roots for tests: a certificate (PEM) the machine's ROOT store trusts
// from now on, as an administrator would install a company's CA.
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win::sim {

DWORD TrustRootCertificate(const std::string& pem);
// The same under `label` (letters, digits and '-'): it replaces the root
// trusted under that label before.
DWORD TrustRootCertificate(const std::string& pem, const std::string& label);

}  // namespace vx::win::sim
