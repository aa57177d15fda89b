// Apartments, class creation and task memory. An apartment is a count per
// thread; objects do not check which thread calls them.
#include <atomic>
#include <cstdlib>

#include "win/com.h"
#include "win/errors.h"
#include "win/netcfgx.h"
#include "win/netlistmgr.h"
#include "win/sim/com/apartment.h"
#include "win/sim/com/com_classes.h"
#include "win/sim/com/com_object.h"
#include "win/sim/com/com_testing.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"

namespace vx::win {
namespace {

// A function-local static is initialised on first use, so the count is ready even for an object
// made during static initialisation.
std::atomic<long>& LiveObjects() {
  static std::atomic<long> live{0};
  return live;
}

std::atomic<long>& LiveTaskMemory() {
  static std::atomic<long> live{0};
  return live;
}

// {E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}
constexpr CLSID kClsidFwPolicy2 = {
    0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
// {2C5BC43E-3369-4C33-AB0C-BE9469677AF4}
constexpr CLSID kClsidFwRule = {
    0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
// {5C63C1AD-3956-4FF8-8486-40034758315B}
constexpr CLSID kClsidHNetShare = {
    0x5C63C1AD, 0x3956, 0x4FF8, {0x84, 0x86, 0x40, 0x03, 0x47, 0x58, 0x31, 0x5B}};

// {72C24DD5-D70A-438B-8A42-98424B88AFB8}
constexpr CLSID kClsidWshShell = {
    0x72C24DD5, 0xD70A, 0x438B, {0x8A, 0x42, 0x98, 0x42, 0x4B, 0x88, 0xAF, 0xB8}};

// Rows with an empty ProgID can be created by CLSID only.
const sim::ComClass kClasses[] = {
    {"HNetCfg.FwPolicy2", kClsidFwPolicy2, sim::NewFwPolicy2},
    {"HNetCfg.FWRule", kClsidFwRule, sim::NewFwRule},
    {"HNetCfg.HNetShare", kClsidHNetShare, sim::NewHNetShare},
    {"WScript.Shell", kClsidWshShell, sim::NewWshShell},
    {"", CLSID_CNetCfg, sim::NewNetCfg},
    {"", CLSID_NetworkListManager, sim::NewNetworkListManager},
};

const sim::ComClass* ClassOf(const CLSID& clsid) {
  for (const sim::ComClass& c : kClasses) {
    if (c.clsid == clsid) return &c;
  }
  return nullptr;
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  sim::Session call = sim::BeginCall("CoInitializeEx", "");
  if (call.error()) return static_cast<HRESULT>(call.error());
  if (reserved != nullptr) return E_INVALIDARG;
  // Without the apartment-threaded bit the join is multithreaded, so a `coinit` of 0 asks for that
  // kind. S_FALSE counts as a join too and needs its own CoUninitialize.
  return sim::JoinApartment((coinit & COINIT_APARTMENTTHREADED) == 0);
}

void CoUninitialize() { (void)sim::LeaveApartment(); }

HRESULT CLSIDFromProgID(std::string_view progid, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  sim::Session call = sim::BeginCall("CLSIDFromProgID", progid);
  if (call.error()) return static_cast<HRESULT>(call.error());
  for (const sim::ComClass& c : kClasses) {
    // Without the empty check, an empty `progid` would match the first class that has none.
    if (!c.progid.empty() && sim::EqualsIgnoreCase(c.progid, progid)) {
      *clsid = c.clsid;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object) {
  (void)context;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const sim::ComClass* c = ClassOf(clsid);
  {
    // The block ends this session before the object is made, because QueryInterface below begins
    // one of its own. Unknown classes and those without a ProgID both reach the fault table under
    // an empty name.
    sim::Session call = sim::BeginCall("CoCreateInstance", c != nullptr ? c->progid : "");
    if (call.error()) return static_cast<HRESULT>(call.error());
  }
  // A thread outside any apartment gets this error even for an unknown class, since the class is
  // checked afterwards.
  if (sim::ApartmentDepth() == 0) return CO_E_NOTINITIALIZED;
  if (c == nullptr) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
  IUnknown* made = c->make();
  if (made == nullptr) return E_OUTOFMEMORY;
  // The object's own IUnknown is no query, so a query fault declared for
  // the class strikes the caller's first QueryInterface.
  if (iid == IID_IUnknown) {
    *object = made;
    return S_OK;
  }
  // The new object starts with one reference and a successful query adds a second, so the Release
  // leaves the caller's: 1, 2, 1. After a failed query the Release goes from 1 to 0, which deletes
  // the object, and `*object` stays null.
  HRESULT hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

void* CoTaskMemAlloc(std::size_t bytes) {
  // malloc(0) may return null, which a caller would take for lack of memory, so an empty request
  // gets one byte.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p != nullptr) ++LiveTaskMemory();
  return p;
}

void CoTaskMemFree(void* memory) {
  if (memory == nullptr) return;
  // Counts blocks, not bytes; null has already returned, so it cannot unbalance the count.
  --LiveTaskMemory();
  std::free(memory);
}

namespace sim {

// ComObject passes +1 from its constructor and -1 from its destructor, so references do not affect
// the count.
void CountComObject(int delta) { LiveObjects() += delta; }
long LiveComObjectCount() { return LiveObjects().load(); }
long LiveCoTaskMemCount() { return LiveTaskMemory().load(); }

}  // namespace sim
}  // namespace vx::win
