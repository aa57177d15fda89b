#include "winnet/manager.h"

#include "winnet/elevation.h"

namespace vx::winnet {

Result<Adapter> WinManager::FindAdapter(std::string_view text) { return winnet::FindAdapter(text); }

Result<bool> WinManager::IsElevated() { return winnet::IsElevated(); }

Result<std::vector<Adapter>> WinManager::ListAdapters() { return winnet::ListAdapters(); }

std::shared_ptr<Manager> New() { return std::make_shared<WinManager>(); }

}  // namespace vx::winnet
