// The WSA error a host errno stands for, for every socket backend.
#pragma once

#include "win/types.h"

namespace vx::win::sim {

DWORD WsaFromErrno(int err);

}  // namespace vx::win::sim
