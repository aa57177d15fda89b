// HSTRINGs: process memory, each live one counted on the thread that made
// it (or had it handed out) and uncounted on the thread that deletes it.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "win/sim/core/utf16.h"
#include "win/sim/winrt/runtime_object.h"
#include "win/sim/winrt/winrt_testing.h"
#include "win/winrt.h"

// What a non-null HSTRING points to. The empty string has no such object: it is the null handle.
struct vx::win::HSTRING__ {
  std::u16string units;
};

namespace vx::win {
namespace {

// One lock guards both the set and the counts, and they change together, so the counts of the
// threads add up to the size of the set.
struct Strings {
  std::mutex mu;
  std::set<HSTRING> live;
  std::map<std::thread::id, long> by_thread;

  // The caller holds mu. A string made on one thread and deleted on another leaves +1 on the first
  // and -1 on the second; entries back at zero are erased, so balanced threads leave nothing
  // behind.
  void Count(int delta) {
    long& n = by_thread[std::this_thread::get_id()];
    n += delta;
    if (n == 0) by_thread.erase(std::this_thread::get_id());
  }
};

Strings& TheStrings() {
  // Not destroyed at exit, so strings deleted during static destruction still find it.
  static Strings* const strings = new Strings;
  return *strings;
}

HSTRING Make(std::u16string units) {
  auto* s = new HSTRING__{std::move(units)};
  Strings& strings = TheStrings();
  std::lock_guard lock(strings.mu);
  strings.live.insert(s);
  strings.Count(+1);
  return s;
}

// Looks up the pointer value without following it, which is why a deleted handle can be asked
// about.
bool IsLive(HSTRING string) {
  Strings& strings = TheStrings();
  std::lock_guard lock(strings.mu);
  return strings.live.contains(string);
}

}  // namespace

HRESULT WindowsCreateString(const char16_t* source, UINT32 length, HSTRING* string) {
  if (string == nullptr) return E_POINTER;
  *string = nullptr;
  // Tested before source, so a null source with length 0 succeeds and yields the null handle.
  if (length == 0) return S_OK;
  if (source == nullptr) return E_POINTER;
  *string = Make(std::u16string(source, length));
  return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
  if (string == nullptr) return S_OK;
  Strings& strings = TheStrings();
  {
    std::lock_guard lock(strings.mu);
    // Erasing is both the test and the claim: when two threads delete the same handle, one gets
    // past this point and the other records a violation. Both return S_OK.
    if (strings.live.erase(string) == 0) {
      sim::RecordRuntimeViolation("WindowsDeleteString of an HSTRING that is not live");
      return S_OK;
    }
    strings.Count(-1);
  }
  delete string;
  return S_OK;
}

const char16_t* WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
  if (string == nullptr || !IsLive(string)) {
    if (string != nullptr) {
      sim::RecordRuntimeViolation("WindowsGetStringRawBuffer of an HSTRING that is not live");
    }
    if (length != nullptr) *length = 0;
    // Callers get a terminated empty buffer, not null, for a null or dead handle.
    return u"";
  }
  if (length != nullptr) *length = static_cast<UINT32>(string->units.size());
  return string->units.c_str();
}

}  // namespace vx::win

namespace vx::win::sim {

HSTRING HandOutHString(std::string_view text) {
  if (text.empty()) return nullptr;
  return Make(Utf8ToUtf16(text));
}

std::string HStringText(HSTRING string) {
  if (string == nullptr) return {};
  if (!IsLive(string)) {
    RecordRuntimeViolation("use of an HSTRING that is not live");
    return {};
  }
  return Utf16ToUtf8(string->units);
}

long LiveHStrings() {
  Strings& strings = TheStrings();
  std::lock_guard lock(strings.mu);
  return static_cast<long>(strings.live.size());
}

long LiveHStringsOn(std::thread::id thread) {
  Strings& strings = TheStrings();
  std::lock_guard lock(strings.mu);
  auto it = strings.by_thread.find(thread);
  // Negative for a thread that deleted more strings than it made.
  return it == strings.by_thread.end() ? 0 : it->second;
}

}  // namespace vx::win::sim
