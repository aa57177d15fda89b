// A read-only list of the machine's objects. Each item is made when it is
// read: GetAt hands out a new reference (a fresh object, as good as the
// same one for every caller here), or null for an item that is absent.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win/sim/winrt/runtime_object.h"
#include "win/winrt.h"

namespace vx::win::sim {

template <class Item, class T>
class VectorView final : public Object<VectorView<Item, T>, IVectorView<T>> {
 public:
  using Make = std::function<T(const Item&)>;
  // `label` names the list in the fault table ("ConnectionProfiles").
  VectorView(std::string label, std::vector<Item> items, Make make)
      : Object<VectorView<Item, T>, IVectorView<T>>("Windows.Foundation.Collections.IVectorView"),
        label_(std::move(label)),
        items_(std::move(items)),
        make_(std::move(make)) {}

  HRESULT GetAt(UINT32 index, T* item) override {
    if (item == nullptr) return E_POINTER;
    *item = T{};
    RuntimeCall call = BeginRuntimeCall(this, label_ + ".GetAt", std::to_string(index));
    if (call.hr != S_OK) return call.hr;
    if (index >= items_.size()) return E_BOUNDS;
    *item = make_(items_[index]);
    return S_OK;
  }
  HRESULT get_Size(UINT32* size) override {
    if (size == nullptr) return E_POINTER;
    *size = 0;
    RuntimeCall call = BeginRuntimeCall(this, label_ + ".Size");
    if (call.hr != S_OK) return call.hr;
    *size = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT IndexOf(T, UINT32*, boolean*) override { return E_NOTIMPL; }
  HRESULT GetMany(UINT32, UINT32, T*, UINT32*) override { return E_NOTIMPL; }

 private:
  std::string label_;
  std::vector<Item> items_;
  Make make_;
};

}  // namespace vx::win::sim
