// The user's locale is the LocaleName value of the user's International
// settings, where Windows keeps it too.
#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sim/registry/registry_state.h"
#include "win/winnls.h"

namespace vx::win {
namespace {

// UTF-16 units of UTF-8 text: one per character, two past U+FFFF.
int Utf16Units(std::string_view text) {
  int units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

int GetUserDefaultLocaleName(std::string* name, int buffer_units, DWORD* error) {
  DWORD ignored = 0;
  DWORD& err = error != nullptr ? *error : ignored;
  sim::Session call = sim::BeginCall("GetUserDefaultLocaleName", "");
  if ((err = call.error()) != 0) return 0;
  if (name == nullptr || buffer_units < 0) {
    err = ERROR_INVALID_PARAMETER;
    return 0;
  }
  sim::RegistryState registry;
  if ((err = sim::ReadRegistry(call.machine(), &registry)) != 0) return 0;
  std::string locale;
  if (sim::RegistryKey* key =
          sim::FindKey(registry.current_user, {"Control Panel", "International"})) {
    if (const RegValue* v = key->Value("LocaleName"); v != nullptr && v->type == REG_SZ) {
      locale = v->text;
    }
  }
  int units = Utf16Units(locale) + 1;
  if (units > buffer_units) {
    err = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  *name = locale;
  return units;
}

}  // namespace vx::win
