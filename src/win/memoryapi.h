// Virtual memory: regions a program reserves and commits itself, for large
// buffers that go back to the system the moment they are released (a heap
// keeps what is freed for its own later allocations).
//
// Result shape: VirtualAlloc's base address, or null with the Windows
// error number (WinResult); VirtualFree's error number (0 on success).
#pragma once

#include <cstddef>

#include "win/types.h"

namespace vx::win {

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Only this family reports it.
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// A new region of `size` bytes, readable and writable, its pages zero
// until written. Only a fresh region (`address` null, MEM_COMMIT |
// MEM_RESERVE, PAGE_READWRITE) is served; anything else, or a size of 0,
// is ERROR_INVALID_PARAMETER; ERROR_NOT_ENOUGH_MEMORY when it cannot be had.
WinResult<void*> VirtualAlloc(void* address, std::size_t size, DWORD allocation_type,
                              DWORD protect);

// Releases the whole region that VirtualAlloc returned at `address`: only
// MEM_RELEASE with a size of 0 (else ERROR_INVALID_PARAMETER);
// ERROR_INVALID_ADDRESS for an address that is no region's base.
DWORD VirtualFree(void* address, std::size_t size, DWORD free_type);

}  // namespace vx::win
