// Filtering engine calls over the machine's filtering file. An engine
// session and each enumeration are handles of this process; an enumeration
// keeps the objects that existed when it was made.
#include "win/fwpm.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/filtering/fwpm_memory.h"
#include "win/sim/filtering/fwpm_state.h"
#include "win/sim/filtering/fwpm_testing.h"

namespace vx::win {
namespace {

// Enumeration handles a caller never destroyed stay open after their
// session closes (OpenFwpmEnumerations counts them), so a missing
// Fwpm*DestroyEnumHandle0 fails a test instead of being tidied away.
class EngineObject final : public sim::KernelObject {};

// One enumeration: a copy of the listed objects and how far it has been read. Each State gives a
// distinct type, so a typed lookup tells the kinds apart: a provider enumeration's handle passed
// to FwpmFilterEnum0 is not found and gives ERROR_INVALID_HANDLE.
template <class State>
class EnumObject final : public sim::KernelObject {
 public:
  EnumObject(HANDLE engine, std::vector<State> snapshot)
      : engine(engine), snapshot(std::move(snapshot)) {}
  // position moves only when a call hands out entries, so a call refused by a fault shows the same
  // argument when it is repeated.
  std::string FaultArgument() const override { return std::to_string(position); }

  // The handle's value, not a reference to the session: calls look it up again, which is how they
  // notice that the session has closed.
  HANDLE engine;
  std::vector<State> snapshot;
  std::size_t position = 0;
};

using ProviderEnum = EnumObject<sim::WfpProviderState>;
using FilterEnum = EnumObject<sim::WfpFilterState>;

// The texts are copied into the block, not pointed at in the snapshot, so a page stays readable
// after its enumeration is destroyed.
FWPM_PROVIDER0 EntryOf(const sim::WfpProviderState& s, sim::FwpmEntryBlock<FWPM_PROVIDER0>& b) {
  return {.providerKey = s.key,
          .displayData = {.name = b.Text(s.name), .description = b.Text(s.description)},
          .flags = s.flags,
          .serviceName = b.Text(s.service_name)};
}

// The provider key goes out as a pointer, null for none, so its GUID is copied into the block as
// the texts are. The state records only how many conditions a filter has, so no condition array is
// set here.
FWPM_FILTER0 EntryOf(const sim::WfpFilterState& s, sim::FwpmEntryBlock<FWPM_FILTER0>& b) {
  return {.filterKey = s.key,
          .displayData = {.name = b.Text(s.name), .description = b.Text(s.description)},
          .flags = s.flags,
          .providerKey = s.provider_key ? b.Key(*s.provider_key) : nullptr,
          .layerKey = s.layer_key,
          .subLayerKey = s.sublayer_key,
          .numFilterConditions = s.condition_count,
          .action = {.type = s.action_type, .filterType = s.action_key},
          .filterId = s.id};
}

// `objects` picks the list to copy, which lets providers and filters share this code. The file is
// read once, here; Enumerate works from the snapshot and never loads it again.
template <class State>
WinResult<HANDLE> CreateEnum(std::string_view function, HANDLE engine_handle,
                             std::vector<State> sim::FilteringState::*objects) {
  sim::Session call = sim::BeginCall(function, "");
  if (call.error()) return {nullptr, call.error()};
  // Checked before the file is read, so a bad engine handle is reported as such even when the file
  // cannot be loaded.
  auto engine = sim::FindHandleAs<EngineObject>(engine_handle);
  if (!engine) return {nullptr, ERROR_INVALID_HANDLE};
  sim::FilteringState state;
  if (DWORD err = sim::StateFileStatus(sim::LoadFiltering(call.machine(), &state))) {
    return {nullptr, err};
  }
  return {
      sim::AddHandle(std::make_shared<EnumObject<State>>(engine_handle, std::move(state.*objects))),
      0};
}

// Hands out the next page of at most `requested` entries. With 300 objects and 128 requested each
// time, the calls return 128, 128 and 44 entries, then none: the end is status 0 with a null array
// and a count of 0, not an error.
template <class State, class Entry>
DWORD Enumerate(std::string_view function, HANDLE engine_handle, HANDLE enum_handle,
                UINT32 requested, Entry*** entries, UINT32* returned) {
  // Cleared ahead of the checks, so a call that fails or finds nothing left does not leave old
  // values with the caller.
  if (entries != nullptr) *entries = nullptr;
  if (returned != nullptr) *returned = 0;
  // This first lookup only supplies the fault argument, which BeginCall needs; a handle it does
  // not find is reported further down.
  auto enumeration = sim::FindHandleAs<EnumObject<State>>(enum_handle);
  sim::Session call = sim::BeginCall(function, sim::FaultArgumentOf(enumeration));
  if (call.error()) return call.error();
  // Again under the lock: the session may have closed meanwhile.
  enumeration = sim::FindHandleAs<EnumObject<State>>(enum_handle);
  // The enumeration belongs to the engine handle it was made with: another open session cannot
  // read it, and neither can anyone once that session has closed.
  if (!sim::FindHandleAs<EngineObject>(engine_handle) || !enumeration ||
      enumeration->engine != engine_handle) {
    return ERROR_INVALID_HANDLE;
  }
  if (entries == nullptr || returned == nullptr || requested == 0) return ERROR_INVALID_PARAMETER;
  // Cannot wrap: position grows by n, which is at most what was left, so it never passes the
  // snapshot's size.
  std::size_t left = enumeration->snapshot.size() - enumeration->position;
  std::size_t n = std::min<std::size_t>(left, requested);
  // No block is made at the end, so the caller has nothing to free.
  if (n == 0) return 0;
  auto block = std::make_unique<sim::FwpmEntryBlock<Entry>>();
  block->entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    block->entries.push_back(EntryOf(enumeration->snapshot[enumeration->position + i], *block));
  }
  // Taken only after the last push_back, because a vector that grows moves its elements and would
  // leave earlier pointers dangling.
  for (Entry& e : block->entries) block->pointers.push_back(&e);
  // Advanced only once the page is built, so a call that returned earlier skips no entries.
  enumeration->position += n;
  *entries = block->pointers.data();
  *returned = static_cast<UINT32>(n);
  // Filed under the address of the pointer array, the value the caller later gives to
  // FwpmFreeMemory0. Moving the unique_ptr does not move the block, so that address stays valid.
  sim::KeepFwpmBlock(*entries, std::move(block));
  return 0;
}

// The engine must still be open, so enumerations have to be destroyed before FwpmEngineClose0;
// after it this fails and the handle stays in the table. Pages already handed out are separate
// blocks and still need their own release.
template <class State>
DWORD DestroyEnum(std::string_view function, HANDLE engine_handle, HANDLE enum_handle) {
  sim::Session call = sim::BeginCall(function, "");
  if (call.error()) return call.error();
  auto engine = sim::FindHandleAs<EngineObject>(engine_handle);
  auto enumeration = sim::FindHandleAs<EnumObject<State>>(enum_handle);
  if (!engine || !enumeration || enumeration->engine != engine_handle) {
    return ERROR_INVALID_HANDLE;
  }
  return sim::RemoveHandle(enum_handle) ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace

// Only the local engine can be opened: a server name, even an empty one, is refused before the
// authentication service is looked at.
WinResult<HANDLE> FwpmEngineOpen0(const char16_t* server_name, UINT32 authn_service,
                                  const SEC_WINNT_AUTH_IDENTITY_W* auth_identity,
                                  const FWPM_SESSION0* session) {
  (void)auth_identity;  // incomplete types: only null reaches here
  (void)session;
  sim::Session call = sim::BeginCall("FwpmEngineOpen0", "");
  if (call.error()) return {nullptr, call.error()};
  if (server_name != nullptr) return {nullptr, RPC_S_SERVER_UNAVAILABLE};
  if (authn_service != RPC_C_AUTHN_WINNT && authn_service != RPC_C_AUTHN_DEFAULT) {
    return {nullptr, ERROR_INVALID_PARAMETER};
  }
  return {sim::AddHandle(std::make_shared<EngineObject>()), 0};
}

// The typed lookup keeps this from closing handles of other kinds: an enumeration's handle passed
// here stays open and gives ERROR_INVALID_HANDLE.
DWORD FwpmEngineClose0(HANDLE engine_handle) {
  sim::Session call = sim::BeginCall("FwpmEngineClose0", "");
  if (call.error()) return call.error();
  auto engine = sim::FindHandleAs<EngineObject>(engine_handle);
  if (!engine) return ERROR_INVALID_HANDLE;
  return sim::RemoveHandle(engine_handle) ? 0 : ERROR_INVALID_HANDLE;
}

// The template is not consulted: the enumeration covers every provider in the file, in file order.
WinResult<HANDLE> FwpmProviderCreateEnumHandle0(HANDLE engine_handle,
                                                const FWPM_PROVIDER_ENUM_TEMPLATE0* enum_template) {
  (void)enum_template;
  return CreateEnum<sim::WfpProviderState>("FwpmProviderCreateEnumHandle0", engine_handle,
                                           &sim::FilteringState::providers);
}

DWORD FwpmProviderEnum0(HANDLE engine_handle, HANDLE enum_handle, UINT32 num_entries_requested,
                        FWPM_PROVIDER0*** entries, UINT32* num_entries_returned) {
  return Enumerate<sim::WfpProviderState>("FwpmProviderEnum0", engine_handle, enum_handle,
                                          num_entries_requested, entries, num_entries_returned);
}

DWORD FwpmProviderDestroyEnumHandle0(HANDLE engine_handle, HANDLE enum_handle) {
  return DestroyEnum<sim::WfpProviderState>("FwpmProviderDestroyEnumHandle0", engine_handle,
                                            enum_handle);
}

// Not narrowed by the template either; a caller that wants one provider's filters has to pick them
// out of the pages.
WinResult<HANDLE> FwpmFilterCreateEnumHandle0(HANDLE engine_handle,
                                              const FWPM_FILTER_ENUM_TEMPLATE0* enum_template) {
  (void)enum_template;
  return CreateEnum<sim::WfpFilterState>("FwpmFilterCreateEnumHandle0", engine_handle,
                                         &sim::FilteringState::filters);
}

DWORD FwpmFilterEnum0(HANDLE engine_handle, HANDLE enum_handle, UINT32 num_entries_requested,
                      FWPM_FILTER0*** entries, UINT32* num_entries_returned) {
  return Enumerate<sim::WfpFilterState>("FwpmFilterEnum0", engine_handle, enum_handle,
                                        num_entries_requested, entries, num_entries_returned);
}

DWORD FwpmFilterDestroyEnumHandle0(HANDLE engine_handle, HANDLE enum_handle) {
  return DestroyEnum<sim::WfpFilterState>("FwpmFilterDestroyEnumHandle0", engine_handle,
                                          enum_handle);
}

// *p must be the array an Enum0 call returned; the address of a single entry names no block. The
// caller's pointer is cleared in either case, so repeating the call with the same variable does
// nothing.
void FwpmFreeMemory0(void** p) {
  if (p == nullptr || *p == nullptr) return;
  if (!sim::ReleaseFwpmBlock(*p)) {
    std::fprintf(stderr, "vx sim: FwpmFreeMemory0 of memory the engine did not hand out\n");
  }
  *p = nullptr;
}

}  // namespace vx::win

namespace vx::win::sim {

// The callback answers false even on a match, so that the scan goes on to the remaining handles.
// The enumeration types share no base of their own, so a further kind would need its own cast
// here.
int OpenFwpmEnumerations() {
  int n = 0;
  AnyHandle([&](const KernelObject& object) {
    if (dynamic_cast<const ProviderEnum*>(&object) != nullptr ||
        dynamic_cast<const FilterEnum*>(&object) != nullptr) {
      ++n;
    }
    return false;
  });
  return n;
}

int OpenFwpmEngines() {
  int n = 0;
  AnyHandle([&](const KernelObject& object) {
    if (dynamic_cast<const EngineObject*>(&object) != nullptr) ++n;
    return false;
  });
  return n;
}

}  // namespace vx::win::sim
