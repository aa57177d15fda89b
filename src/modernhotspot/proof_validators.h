// The proofs a platform result must give before the journal moves on: the
// inspection names the TUN's own profile and one usable Wi-Fi adapter, a
// start shows the requested hotspot with all its pins, a stop shows it off.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {

// None, or an OpError (phase "inspect", no cause) whose code says what the
// inspection lacks; the first matching rule wins.
Error ValidateInspection(const Request& request, const Inspection& inspection);

// None, or a plain error: the hotspot is on with the request's SSID (byte
// for byte), profile and adapter, and every pin of the request is in force.
Error ValidateStartResult(const Request& request, const StartResult& result);

// None, or a plain error: the hotspot is off, and any identity the snapshot
// names is the request's.
Error ValidateOffSnapshot(const Request& request, const Snapshot& snapshot);

// 32 lower-case hexadecimal characters from 16 secure random bytes.
Result<std::string> RandomAttemptID();

}  // namespace vx::modernhotspot
