// This process's handle table. A HANDLE is a small id (4, 8, 12, ...; never
// 0 or -1) naming a kernel object; each family derives its objects from
// KernelObject and finds them again with FindHandleAs<T>. The table has
// locks of its own, so a call may look its handle up before BeginCall (to name its
// fault argument); the calls themselves, CloseHandle included, still run
// one at a time under the machine lock, each waiting for the call holding
// it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win/types.h"

namespace vx::win::sim {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The main argument the fault table matches for calls on this handle.
  virtual std::string FaultArgument() const { return {}; }
  // Runs as CloseHandle closes the handle (already out of the table), with
  // the machine locked: for what Windows does when a handle closes.
  virtual void Closed() {}
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE h);
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(FindHandle(h));
}
// What the fault table matches a call on `object` by ("" for no object).
template <class T>
std::string FaultArgumentOf(const std::shared_ptr<T>& object) {
  return object ? object->FaultArgument() : std::string();
}
// Whether `pred` holds for an open object. It runs under the table's locks:
// it must not call back into the table.
bool AnyHandle(const std::function<bool(const KernelObject&)>& pred);
// False when the handle is not open.
bool RemoveHandle(HANDLE h);
// Closes every handle of this process.
void ForgetHandles();

}  // namespace vx::win::sim
