// Reading a credentials file once and deleting it, so that what is read
// is exactly what a protected writer left at that path: the folders are
// held, the file is opened without following a link and without sharing
// writes or deletion, its identity is taken, its protection checked, its
// bytes read, and before it is deleted through that same handle the path
// must still name it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "win/types.h"

namespace vx::cmd {

// What tells one file from another on the machine.
struct FileIdentity {
  win::DWORD volume_serial = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Calls a test makes between the steps, where another process could
// change the path: after the file's open and after its read.
struct CredentialsSeams {
  std::function<void()> after_open;
  std::function<void()> after_read;
};

// A plain file with one name: "credentials path must be a regular
// non-reparse file", "credentials file must have exactly one hard link";
// a failed query is "inspect credentials file: <cause>".
Result<FileIdentity> InspectCredentialFileHandle(win::HANDLE file);

// The open file must still be `identity` ("credentials file changed during
// consumption: <cause>", "credentials file identity changed during
// consumption"), and so must what `path` names now ("reopen credentials
// path for identity check: <cause>", "recheck credentials path: <cause>",
// "credentials path no longer names the validated file").
Error RecheckCredentialPath(std::string_view path, win::HANDLE file, const FileIdentity& identity);

// Deletes the file when its handle closes: "delete consumed credentials
// file: <cause>".
Error MarkFileForDeletion(win::HANDLE file);

// Reads at most buffer.size() bytes of the file into `buffer` and deletes
// the file; the number of bytes read. Every failure up to the recheck
// leaves the file where it was; from the read on, a failure clears
// `buffer` before it returns. The parent chain's errors come as they are,
// the open's as the Windows error.
Result<std::size_t> ReadDeleteCredentialsFile(std::string_view path, std::span<char> buffer,
                                              const CredentialsSeams& seams = {});

}  // namespace vx::cmd
