// Filtering rules for tests: the providers and filters VPN software and
// Windows itself leave in the filtering engine, declared on the machine
// VX_SIM_MACHINE names. Keys are GUID texts ("" makes a fresh one).
//
// Faults (testing.h) match FwpmEngineOpen0 and the handle calls by no
// argument, FwpmProviderEnum0 and FwpmFilterEnum0 by how many entries the
// enumeration has handed out before the call, in decimal ("0" for the
// first call, "128" for the one after a first page of 128).
#pragma once

#include <optional>
#include <string>

#include "win/fwpm.h"

namespace vx::win::sim {

struct WfpProviderSpec {
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> service_name;
  UINT32 flags = 0;
};

struct WfpFilterSpec {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::string provider_key;  // "": no provider
  UINT32 flags = 0;
  UINT32 action_type = FWP_ACTION_PERMIT;
  UINT32 condition_count = 0;
};

// The provider's key (lower case, no braces); "" when it could not be
// added. `copies` adds that many alike, each with a fresh key (the given
// key, if any, goes to the first); the first one's key is returned.
std::string AddWfpProvider(const WfpProviderSpec& spec, int copies = 1);
// The filter's id (from 1 up; the first of `copies` alike); 0 when it could
// not be added.
UINT64 AddWfpFilter(const WfpFilterSpec& spec, int copies = 1);

// Blocks an enumeration handed out to this process and it has not released.
int OutstandingFwpmMemory();
// Engine sessions this process holds open.
int OpenFwpmEngines();
// Enumeration handles of this process not destroyed yet, whether or not
// their session is still open.
int OpenFwpmEnumerations();

}  // namespace vx::win::sim
