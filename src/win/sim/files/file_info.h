// Host file metadata in Windows terms.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "win/sim/core/machine.h"
#include "win/sim/core/win_path.h"

namespace vx::win::sim {

// 100 ns ticks since 1601-01-01 UTC.
std::uint64_t FileTimeOf(const struct timespec& ts);

// Attributes of a host object from its own (not followed) stat: DIRECTORY,
// ARCHIVE for files, REPARSE_POINT for links (with DIRECTORY when the link
// leads to a folder).
DWORD AttributesOf(const std::string& host, const struct stat& lst);

// The creation time the host keeps for `host` (statx birth time, a link
// not followed), else the modification time in its status `lst`.
std::uint64_t CreationTimeOf(const std::string& host, const struct stat& lst);

// The host status of the object open as `fd` and its creation time (as
// CreationTimeOf), in one look-up. -1 with errno set when the host refuses.
int StatOpenObject(int fd, struct stat* st, std::uint64_t* created);

// One serial per drive or share of the machine.
DWORD VolumeSerialOf(const Machine& m, const WinPath& p);

}  // namespace vx::win::sim
