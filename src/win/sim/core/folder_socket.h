// Unix stream sockets that live as files in a folder of the machine, so a
// test reaches a process (its console, its windows) through the machine
// folder. The folder is named through an open descriptor of it, so its
// path may be longer than a socket address holds.
#pragma once

#include <string>

#include "win/sim/core/unique_fd.h"

namespace vx::win::sim {

// Listens on `name` in `folder` (made when missing); a file of that name
// that nothing listens on any more is replaced. Invalid, with the reason in
// `*error`, when it cannot.
UniqueFd ListenInFolder(const std::string& folder, const std::string& name, std::string* error);

// Connects to the socket `name` in `folder`; invalid when nothing listens
// there.
UniqueFd ConnectInFolder(const std::string& folder, const std::string& name);

// Writes all of `data` (false when the peer is gone); reads exactly `size`
// bytes within `timeout_ms` (-1: no limit), false when the peer ended or
// the time passed first.
bool WriteAll(int fd, const void* data, std::size_t size);
bool ReadExactly(int fd, void* data, std::size_t size, int timeout_ms);

}  // namespace vx::win::sim
