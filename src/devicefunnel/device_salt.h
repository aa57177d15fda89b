// The machine's device salt: 32 random bytes made once, kept in
// "device-salt.bin" under ProgramData, encrypted for the local machine and
// readable by SYSTEM and Administrators only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devicefunnel/hasher.h"

namespace vx::devicefunnel {

inline constexpr const char* kSaltFileName = "device-salt.bin";
// "VXDEVICE1\n", then the DPAPI blob of the salt.
inline constexpr std::string_view kSaltMagic{"VXDEVICE1\n", 10};

// ProgramData\VivuZaruvuVeDa\device-salt.bin; there is deliberately no
// fallback to a per-user folder.
Result<std::string> DefaultSaltPath();

// Loads the salt at `path`, or makes it when there is none. A salt is never
// replaced: one that cannot be decrypted fails every load until removed, and
// one that appears while this call creates its own wins.
Result<std::shared_ptr<const Hasher>> LoadOrCreateHasher(std::string_view path);

// The salt file's bytes back to a hasher.
Result<std::shared_ptr<const Hasher>> DecodeSaltFile(std::string_view file);

}  // namespace vx::devicefunnel
