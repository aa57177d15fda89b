// Anonymous pipes: a child's standard output read by its parent.
#pragma once

#include "win/types.h"

namespace vx::win {

// A new pipe: bytes written to `*write_pipe` are read from `*read_pipe`
// with ReadFile (files.h), which blocks until there is data and fails with
// ERROR_BROKEN_PIPE once every write end is closed and the pipe is empty.
// The caller closes both handles.
DWORD CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe);

}  // namespace vx::win
