// This process's handle table. A HANDLE is a small id (4, 8, 12, ...; never
// 0 or -1) naming a kernel object; each family derives its objects from
// KernelObject and finds them again with FindHandleAs<T>. Thread-safe on
// its own, so CloseHandle of one object never waits for another's call.
#pragma once

#include <memory>
#include <string>

#include "win/types.h"

namespace vx::win::sim {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The main argument the fault table matches for calls on this handle.
  virtual std::string FaultArgument() const { return {}; }
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE h);
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(FindHandle(h));
}
// False when the handle is not open.
bool RemoveHandle(HANDLE h);
void ForgetHandles();

}  // namespace vx::win::sim
