/*
 * Turns a host errno into a Windows error code with a single switch and keeps no state; several
 * errnos share one code, so the result cannot be mapped back.
 */
#include "win/sim/core/errno_map.h"

#include <cerrno>

#include "win/errors.h"

namespace vx::win::sim {

DWORD WinErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    // An errno not listed above, such as EIO, ends here, so a nonzero errno never comes out as
    // ERROR_SUCCESS.
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace vx::win::sim
