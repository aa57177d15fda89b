// Registry calls over the machine's registry file. An open key is a handle
// naming the key's path; each call finds the key again, so a key removed
// meanwhile reads as deleted.
#include "win/registry.h"

#include <memory>
#include <string>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

// Not a right in itself: MapGeneric strips it, and open and create replace it with KEY_READ or
// KEY_ALL_ACCESS, depending on the token.
constexpr REGSAM kMaximumAllowed = 0x02000000;
// Asking for any of these under a read-only root fails the open or create itself, not just a later
// write.
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The rights are settled when the key is opened, and later calls test against them through
// Granted. The object holds no pointer into a RegistryState, because each call reads its own copy
// and that copy ends with the call.
class KeyObject : public sim::KernelObject {
 public:
  KeyObject(HKEY root, std::vector<std::string> path, REGSAM access, bool predefined = false)
      : root(root), path(std::move(path)), access(access), predefined(predefined) {}
  std::string FaultArgument() const override { return FullPath(); }

  std::string FullPath() const {
    // Whatever is not HKEY_LOCAL_MACHINE reads as HKEY_CURRENT_USER. That holds because Resolve
    // builds objects for these two roots only and an opened key takes its root from its parent.
    std::string out = root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    for (const std::string& p : path) out += "\\" + p;
    return out;
  }

  HKEY root;
  std::vector<std::string> path;  // as the registry spells it
  // 0 for a predefined root, whose rights Granted works out from the token instead; read this
  // field through Granted.
  REGSAM access;
  bool predefined;  // the root itself, not an opened handle
};

bool Predefined(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

// A predefined root stands for an open key with every right the token has.
std::shared_ptr<KeyObject> Resolve(HKEY key) {
  // The roots have no entry in the handle table, so they are caught before the lookup and get a
  // temporary object. For other handles a null result means no open key, which callers report as
  // ERROR_INVALID_HANDLE.
  if (Predefined(key)) {
    return std::make_shared<KeyObject>(key, std::vector<std::string>{}, 0, true);
  }
  return sim::FindHandleAs<KeyObject>(key);
}

// Runs before BeginCall, which needs the text, so the handle may still be a bad one here. Callers
// resolve it again inside the session and report the error there.
std::string ArgumentOf(HKEY key) { return sim::FaultArgumentOf(Resolve(key)); }

// Only an elevated token writes below HKEY_LOCAL_MACHINE.
bool ReadOnlyRoot(const sim::Machine& m, HKEY root) {
  return root == HKEY_LOCAL_MACHINE && !sim::ProcessToken(m).elevated;
}

REGSAM Granted(const sim::Machine& m, const KeyObject& key) {
  if (!key.predefined) return key.access;
  return ReadOnlyRoot(m, key.root) ? KEY_READ : KEY_ALL_ACCESS;
}

// Turns generic bits into registry rights: GENERIC_READ | KEY_SET_VALUE becomes KEY_READ |
// KEY_SET_VALUE. The mask keeps the low 24 bits, which drops the generic bits once they are
// translated. The WOW64 bits choose a registry view and grant nothing, so they go too.
REGSAM MapGeneric(REGSAM desired) {
  REGSAM out = desired & 0x00FFFFFF & ~kMaximumAllowed;
  if (desired & GENERIC_READ) out |= KEY_READ;
  if (desired & GENERIC_WRITE) out |= KEY_WRITE;
  if (desired & GENERIC_EXECUTE) out |= KEY_READ;
  if (desired & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

// The key a handle names now, or null once it is gone.
sim::RegistryKey* Locate(sim::RegistryState& registry, const KeyObject& key) {
  // The result points into `registry`: it is good only while that copy lives and no sibling is
  // added or removed around the key. An empty path gives the root itself.
  sim::RegistryKey* root = sim::RootKey(registry, key.root);
  return root != nullptr ? sim::FindKey(*root, key.path) : nullptr;
}

// Keeps out what the file format cannot hold: TypeName has no name for other types, and a
// REG_DWORD is read back as 32 bits. 0xFFFFFFFF passes, 0x100000000 does not.
bool Supported(const RegValue& v) {
  switch (v.type) {
    case REG_DWORD:
      return v.number <= 0xFFFFFFFF;
    case REG_QWORD:
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
      return true;
  }
  return false;
}

}  // namespace

// An empty sub_key opens the same key again. The new handle's rights come from `desired` and the
// token, not from the rights of the parent handle.
WinResult<HKEY> RegOpenKeyExW(HKEY key, std::string_view sub_key, DWORD options, REGSAM desired) {
  (void)options;  // REG_OPTION_OPEN_LINK: the machine has no registry links
  std::string argument = ArgumentOf(key);
  if (!sub_key.empty()) argument += "\\" + std::string(sub_key);
  sim::Session call = sim::BeginCall("RegOpenKeyExW", argument);
  if (call.error()) return {nullptr, call.error()};
  auto parent = Resolve(key);
  if (!parent) return {nullptr, ERROR_INVALID_HANDLE};
  auto parts = sim::SplitKeyPath(sub_key);
  if (!parts) return {nullptr, ERROR_BAD_PATHNAME};
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return {nullptr, err};
  sim::RegistryKey* at = Locate(registry, *parent);
  if (at == nullptr) return {nullptr, ERROR_KEY_DELETED};
  std::vector<std::string> path = parent->path;
  for (const std::string& part : *parts) {
    at = at->Subkey(part);
    if (at == nullptr) return {nullptr, ERROR_FILE_NOT_FOUND};
    // Takes the stored spelling: opening "software" where the key is "Software" records
    // "Software".
    path.push_back(at->name);
  }
  // Checked after the walk, so a missing key gives ERROR_FILE_NOT_FOUND even when write rights
  // were asked for. RegCreateKeyExW checks before its walk.
  REGSAM wanted = MapGeneric(desired);
  bool read_only = ReadOnlyRoot(call.machine(), parent->root);
  if (read_only && (wanted & kWriteRights)) return {nullptr, ERROR_ACCESS_DENIED};
  // Added after the refusal above, so this request alone succeeds on a read-only root and yields
  // KEY_READ, while an explicit write right next to it is still refused.
  if (desired & kMaximumAllowed) wanted |= read_only ? KEY_READ : KEY_ALL_ACCESS;
  return {sim::AddHandle(std::make_shared<KeyObject>(parent->root, std::move(path), wanted)), 0};
}

// Opens the path, making whatever part of it is missing. Changes go to this call's copy of the
// registry, so an error return before WriteRegistry leaves the stored one as it was.
WinResult<HKEY> RegCreateKeyExW(HKEY key, std::string_view sub_key, DWORD options, REGSAM desired,
                                DWORD* disposition) {
  (void)options;  // REG_OPTION_NON_VOLATILE: every key of the machine is kept
  std::string argument = ArgumentOf(key);
  if (!sub_key.empty()) argument += "\\" + std::string(sub_key);
  sim::Session call = sim::BeginCall("RegCreateKeyExW", argument);
  if (call.error()) return {nullptr, call.error()};
  auto parent = Resolve(key);
  if (!parent) return {nullptr, ERROR_INVALID_HANDLE};
  auto parts = sim::SplitKeyPath(sub_key);
  if (!parts) return {nullptr, ERROR_BAD_PATHNAME};
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return {nullptr, err};
  sim::RegistryKey* at = Locate(registry, *parent);
  if (at == nullptr) return {nullptr, ERROR_KEY_DELETED};
  bool read_only = ReadOnlyRoot(call.machine(), parent->root);
  REGSAM wanted = MapGeneric(desired);
  if (read_only && (wanted & kWriteRights)) return {nullptr, ERROR_ACCESS_DENIED};
  if (desired & kMaximumAllowed) wanted |= read_only ? KEY_READ : KEY_ALL_ACCESS;
  std::vector<std::string> path = parent->path;
  bool made = false;
  for (const std::string& part : *parts) {
    sim::RegistryKey* next = at->Subkey(part);
    if (next == nullptr) {
      // The parent handle's right is asked for once, at the first missing part. For A\B\C with
      // only A present, B needs KEY_CREATE_SUB_KEY and C, below a key just made, does not. A path
      // that exists in full needs no such right.
      if (read_only || (!made && !(Granted(call.machine(), *parent) & KEY_CREATE_SUB_KEY))) {
        return {nullptr, ERROR_ACCESS_DENIED};
      }
      next = &at->EnsureSubkey(part);
      made = true;
    }
    at = next;
    path.push_back(at->name);
  }
  // Opening existing keys writes nothing. The write comes before the handle is made, so a failed
  // one leaves no handle behind and `disposition` untouched.
  if (made) {
    if (DWORD err = sim::WriteRegistry(call.machine(), registry)) return {nullptr, err};
  }
  if (disposition != nullptr) *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return {sim::AddHandle(std::make_shared<KeyObject>(parent->root, std::move(path), wanted)), 0};
}

// Deletes one key that has no subkeys, along with its values; an empty sub_key means the key the
// handle names. The token decides, and the rights the handle was opened with are not looked at.
DWORD RegDeleteKeyW(HKEY key, std::string_view sub_key) {
  std::string argument = ArgumentOf(key);
  if (!sub_key.empty()) argument += "\\" + std::string(sub_key);
  sim::Session call = sim::BeginCall("RegDeleteKeyW", argument);
  if (call.error()) return call.error();
  auto parent = Resolve(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto parts = sim::SplitKeyPath(sub_key);
  if (!parts) return ERROR_BAD_PATHNAME;
  if (parts->empty() && parent->predefined) return ERROR_ACCESS_DENIED;
  if (ReadOnlyRoot(call.machine(), parent->root)) return ERROR_ACCESS_DENIED;
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return err;
  sim::RegistryKey* root = sim::RootKey(registry, parent->root);
  std::vector<std::string> path = parent->path;
  // The key is removed from its parent's list, so the parent has to be found. For a handle on
  // Software\App, sub_key "Cache" gives the parent Software\App, and an empty sub_key gives the
  // parent Software.
  path.insert(path.end(), parts->begin(), parts->end());
  if (path.empty()) return ERROR_ACCESS_DENIED;
  sim::RegistryKey* above = sim::FindKey(*root, {path.begin(), path.end() - 1});
  sim::RegistryKey* doomed = above != nullptr ? above->Subkey(path.back()) : nullptr;
  // With an empty sub_key the handle's own key is gone; otherwise the named key was not found,
  // which also covers a handle whose key has been deleted.
  if (doomed == nullptr) return parts->empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  if (!doomed->subkeys.empty()) return ERROR_ACCESS_DENIED;
  std::erase_if(above->subkeys, [&](const sim::RegistryKey& k) { return &k == doomed; });
  return sim::WriteRegistry(call.machine(), registry);
}

DWORD RegCloseKey(HKEY key) {
  sim::Session call = sim::BeginCall("RegCloseKey", ArgumentOf(key));
  if (call.error()) return call.error();
  // Closing a predefined root succeeds and does nothing, as it has no table entry to remove.
  if (Predefined(key)) return 0;
  // The typed lookup comes first so that a handle to another kind of object is refused rather than
  // closed.
  if (!sim::FindHandleAs<KeyObject>(key)) return ERROR_INVALID_HANDLE;
  return sim::RemoveHandle(key) ? 0 : ERROR_INVALID_HANDLE;
}

// Returns a copy, since the registry it was found in ends with the call. The session is given the
// value's name, not the key's path.
WinResult<RegValue> RegQueryValueExW(HKEY key, std::string_view value_name) {
  sim::Session call = sim::BeginCall("RegQueryValueExW", value_name);
  if (call.error()) return {{}, call.error()};
  auto object = Resolve(key);
  if (!object) return {{}, ERROR_INVALID_HANDLE};
  if (!(Granted(call.machine(), *object) & KEY_QUERY_VALUE)) return {{}, ERROR_ACCESS_DENIED};
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return {{}, err};
  const sim::RegistryKey* at = Locate(registry, *object);
  if (at == nullptr) return {{}, ERROR_KEY_DELETED};
  const RegValue* value = at->Value(value_name);
  if (value == nullptr) return {{}, ERROR_FILE_NOT_FOUND};
  return {*value, 0};
}

DWORD RegSetValueExW(HKEY key, std::string_view value_name, const RegValue& value) {
  sim::Session call = sim::BeginCall("RegSetValueExW", value_name);
  if (call.error()) return call.error();
  auto object = Resolve(key);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!(Granted(call.machine(), *object) & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Tested before the registry is read, so a refused value changes nothing.
  if (!Supported(value)) return ERROR_INVALID_PARAMETER;
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return err;
  sim::RegistryKey* at = Locate(registry, *object);
  if (at == nullptr) return ERROR_KEY_DELETED;
  at->SetValue(value_name, value);
  return sim::WriteRegistry(call.machine(), registry);
}

DWORD RegDeleteValueW(HKEY key, std::string_view value_name) {
  sim::Session call = sim::BeginCall("RegDeleteValueW", value_name);
  if (call.error()) return call.error();
  auto object = Resolve(key);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!(Granted(call.machine(), *object) & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return err;
  sim::RegistryKey* at = Locate(registry, *object);
  if (at == nullptr) return ERROR_KEY_DELETED;
  // A missing value returns before the write, so the stored registry is not touched.
  if (!at->DeleteValue(value_name)) return ERROR_FILE_NOT_FOUND;
  return sim::WriteRegistry(call.machine(), registry);
}

// Each call reads the registry afresh and indexes the sorted subkeys, so changes between calls
// shift the numbering: deleting the key at 0 and going on to 1 skips one. Callers count up from 0
// until ERROR_NO_MORE_ITEMS.
WinResult<std::string> RegEnumKeyExW(HKEY key, DWORD index) {
  sim::Session call = sim::BeginCall("RegEnumKeyExW", ArgumentOf(key));
  if (call.error()) return {{}, call.error()};
  auto object = Resolve(key);
  if (!object) return {{}, ERROR_INVALID_HANDLE};
  if (!(Granted(call.machine(), *object) & KEY_ENUMERATE_SUB_KEYS)) {
    return {{}, ERROR_ACCESS_DENIED};
  }
  sim::RegistryState registry;
  if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) return {{}, err};
  const sim::RegistryKey* at = Locate(registry, *object);
  if (at == nullptr) return {{}, ERROR_KEY_DELETED};
  if (index >= at->subkeys.size()) return {{}, ERROR_NO_MORE_ITEMS};
  return {at->subkeys[index].name, 0};
}

}  // namespace vx::win
