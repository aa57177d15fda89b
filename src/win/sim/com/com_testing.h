// What tests may ask of this process's COM objects.
#pragma once

namespace vx::win::sim {

// Objects made and not yet released to their end.
long LiveComObjectCount();
// CoTaskMemAlloc blocks not yet freed.
long LiveCoTaskMemCount();
// How many joins of the calling thread (CoInitializeEx, RoInitialize) are
// not undone.
int ApartmentDepth();

}  // namespace vx::win::sim
