/*
 * Turns a Windows or Winsock error code into its English sentence. A fixed table pairs codes with
 * texts, and the one public function searches it from the top, falling back to a text that carries
 * the number when no row matches. Both families can share the table because Winsock codes start
 * above 10000, well clear of the Win32 codes listed here. Nothing here opens a session or changes
 * state, so a lookup uses up no declared fault and needs no lock.
 */
#include "win/errors.h"

#include <string>

#include "win/winsock.h"

namespace vx::win {
namespace {

// One row of the table. The rows are filled by position, so the code must stay the first member
// and the text the second. With only an integer and a pointer to a literal, the whole table can be
// constexpr and is ready before any code runs, including other static initialisers that may want a
// message.
struct Message {
  // The key of the row, which should occur once in the table: the search stops at the first match,
  // so a second row with the same code would never be reached. Rows need not be sorted, and they
  // are not: ERROR_BAD_EXE_FORMAT (193) stands before ERROR_INVALID_HANDLE (6), which rules out a
  // binary search unless the table is reordered.
  DWORD code;
  // Must not be null, since a std::string is built from it on return. Texts need not be unique:
  // ERROR_NETWORK_UNREACHABLE and ERROR_HOST_UNREACHABLE share one, so a code cannot be recovered
  // from its message. Inserts stay as they are written; ERROR_BAD_EXE_FORMAT yields a text that
  // still begins with "%1", and a caller who wants the file's name there has to put it in.
  const char* text;
};

// Windows' own English texts, without the trailing line break.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_BAD_NET_NAME, "The network name cannot be found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no "
     "enabled devices associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_NO_ASSOCIATION,
     "No application is associated with the specified file for this operation."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NETWORK_UNREACHABLE,
     "The network location cannot be reached. For information about network troubleshooting, "
     "see Windows Help."},
    {ERROR_HOST_UNREACHABLE,
     "The network location cannot be reached. For information about network troubleshooting, "
     "see Windows Help."},
    {ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the caller."},
    {ERROR_INVALID_OWNER, "This security ID may not be assigned as the owner of this object."},
    {ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_INVALID_ACL, "The access control list (ACL) structure is invalid."},
    {ERROR_INVALID_SID, "The security ID structure is invalid."},
    {ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    {ERROR_INVALID_USER_BUFFER,
     "The supplied user buffer is not valid for the requested operation."},
    {ERROR_OBJECT_NOT_FOUND, "The object identifier does not represent a valid object."},
    {ERROR_NOT_A_REPARSE_POINT, "The file or directory is not a reparse point."},
    {ERROR_OBJECT_ALREADY_EXISTS, "The object already exists."},
    {ERROR_INVALID_STATE,
     "The group or resource is not in the correct state to perform the requested operation."},
    // Windows Sockets.
    {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEACCES,
     "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT,
     "The system detected an invalid pointer address in attempting to use a pointer argument in "
     "a call."},
    {WSAEINVAL, "An invalid argument was supplied."},
    {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
    {WSAEMSGSIZE,
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit, or the buffer used to receive a datagram into was smaller than the "
     "datagram itself."},
    {WSAENOPROTOOPT,
     "An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
     "setsockopt call."},
    {WSAEADDRINUSE,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {WSAENETDOWN, "A socket operation encountered a dead network."},
    {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {WSAENETRESET,
     "The connection has been broken due to keep-alive activity detecting a failure while the "
     "operation was in progress."},
    {WSAECONNABORTED,
     "An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient "
     "buffer space or because a queue was full."},
    {WSAENOTCONN,
     "A request to send or receive data was disallowed because the socket is not connected and "
     "(when sending on a datagram socket using a sendto call) no address was supplied."},
    {WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to "
     "respond."},
    {WSAECONNREFUSED,
     "No connection could be made because the target machine actively refused it."},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {WSAHOST_NOT_FOUND, "No such host is known."},
};

}  // namespace

// Gives a non-empty text for whatever code it gets, so callers can append the result to a log line
// or an exception without checking it. ERROR_SUCCESS is a row like the others: code 0 yields the
// "completed successfully" sentence, not an empty string, and so the result cannot serve as a test
// for failure.
std::string FormatMessageW(DWORD code) {
  // A plain scan costs at most one comparison per row, which is little for a path that runs when
  // something has already gone wrong.
  for (const Message& m : kMessages) {
    // The return type turns the literal into a string of the caller's own, so changing the result
    // does not touch the table. Code 5 (ERROR_ACCESS_DENIED), for example, stops at the fifth row
    // and returns "Access is denied."
    if (m.code == code) return m.text;
  }
  // DWORD is unsigned, so the number is printed in decimal and without a sign: an HRESULT such as
  // 0x80070005 has no row and comes out as "winapi error #2147942405", not as a negative number or
  // in hexadecimal.
  return "winapi error #" + std::to_string(code);
}

}  // namespace vx::win
